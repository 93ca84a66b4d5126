// The date and time forms of observation keywords, and the calendar checks.
#include "obsdate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The exact reason parseObsDate gives for a value in none of the three accepted forms. The cases
// compare whole strings, so any change to the parser's wording must be made here too.
const std::string kForms = "is not of the form YYYY-MM-DD, YYYY-MM-DDThh:mm:ss[.fff] or DD/MM/YY";
// The exact reason checkObsTime gives for a value not shaped as a time of day. A combined date
// value whose time part is malformed, such as "2016-01-02T16:12", gets kForms instead.
const std::string kTimeForm = "is not of the form hh:mm:ss[.fff]";

TEST(ObsDate, FormsAndCalendar) {
    struct Case {
        std::string value;
        // Empty means the value is accepted. Any other text is the exact reason expected.
        std::string reason;  // "" when accepted
        std::string date = "";
        // Empty when the value is a bare date, so the loop expects combined to be false. For
        // example, "31/05/96" gives date "1996-05-31" and no time.
        std::string time = "";  // the combined form's time
    };
    // Two-digit years are read as 19YY. That is why "29/02/00" is refused as February 1900, a
    // century year not divisible by 400. Trailing spaces are accepted, but a leading space is not.
    const Case cases[] = {
        // the forms accepted
        {"2016-03-15", "", "2016-03-15"},
        {"2016-03-15   ", "", "2016-03-15"},
        {"2016-01-02T16:12:05", "", "2016-01-02", "16:12:05"},
        {"2016-01-02T16:12:05.123456789012 ", "", "2016-01-02", "16:12:05.123456789012"},
        {"2016-12-31T23:59:60", "", "2016-12-31", "23:59:60"},
        {"2016-01-02T00:00:00", "", "2016-01-02", "00:00:00"},
        {"31/05/96", "", "1996-05-31"},
        {"01/06/96 ", "", "1996-06-01"},
        // other forms
        {"", kForms},
        {"2016-1-2", kForms},
        {"2016-01-2", kForms},
        {"16-01-02", kForms},
        {"2016/01/02", kForms},
        {" 2016-01-02", kForms},
        {"2016-01-02X", kForms},
        {"2016-01-02T", kForms},
        {"2016-01-02 16:12:05", kForms},
        {"2016-01-02t16:12:05", kForms},
        {"2016-01-02T16:12", kForms},
        {"2016-01-02T16:12:5", kForms},
        {"2016-01-02T16:12:05.", kForms},
        {"2016-01-02T16:12:05Z", kForms},
        {"2016-01-02T16:12:05.5.5", kForms},
        {"31/05/1996", kForms},
        {"31.05.96", kForms},
        {"3/5/96", kForms},
        // dates that are not real
        {"2016-13-01", "is not a real date: month 13 is not 1 to 12"},
        {"2016-00-10", "is not a real date: month 0 is not 1 to 12"},
        {"9999-99-99", "is not a real date: month 99 is not 1 to 12"},
        {"2016-01-00", "is not a real date: January 2016 has no day 0"},
        {"2016-01-32", "is not a real date: January 2016 has no day 32"},
        {"2016-04-31", "is not a real date: April 2016 has no day 31"},
        {"2016-02-30", "is not a real date: February 2016 has no day 30"},
        {"05/13/96", "is not a real date: month 13 is not 1 to 12"},
        // 29 February: every fourth year, but not in a century unless it divides by 400
        {"2016-02-29", "", "2016-02-29"},
        {"2000-02-29", "", "2000-02-29"},
        {"29/02/96", "", "1996-02-29"},
        {"2015-02-29", "is not a real date: February 2015 has no day 29"},
        {"2100-02-29", "is not a real date: February 2100 has no day 29"},
        {"29/02/00", "is not a real date: February 1900 has no day 29"},
        // times that are not real; the date is looked at first
        {"2016-01-02T24:00:00", "is not a real time: hour 24 is not 0 to 23"},
        {"2016-01-02T12:60:00", "is not a real time: minute 60 is not 0 to 59"},
        {"2016-01-02T12:00:61", "is not a real time: second 61 is not 0 to 60"},
        {"2016-02-30T24:00:00", "is not a real date: February 2016 has no day 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.value + "'");
        ObsDate parsed;
        // The sentinel lets a refused case prove that parseObsDate writes nothing into the result
        // before the whole value has passed its checks.
        parsed.date = "untouched";
        EXPECT_EQ(parseObsDate(c.value, parsed), c.reason);
        if (c.reason.empty()) {
            EXPECT_EQ(parsed.date, c.date);
            EXPECT_EQ(parsed.time, c.time);
            // combined must be set exactly when the value carried a time after "T".
            EXPECT_EQ(parsed.combined, !c.time.empty());
        } else {
            // On refusal the sentinel must survive. A partly filled date would mean the parser
            // writes before it validates.
            EXPECT_EQ(parsed.date, "untouched");
        }
    }
}

// checkObsTime on its own. Second 60 is allowed, as in "23:59:60.5". Trailing spaces pass, but any
// other trailing text or a leading space is refused.
TEST(ObsDate, TimesOfDay) {
    struct Case {
        std::string value;
        std::string reason;
    };
    const Case cases[] = {
        {"00:00:00", ""},
        {"23:59:59", ""},
        {"23:59:60.5", ""},
        {"12:30:45.678", ""},
        {"12:30:45.678  ", ""},
        {"", kTimeForm},
        {"1:02:03", kTimeForm},
        {"12:30", kTimeForm},
        {"12:30:45.", kTimeForm},
        {"12:30:45,5", kTimeForm},
        {"12-30-45", kTimeForm},
        {" 12:30:45", kTimeForm},
        {"12:30:45 x", kTimeForm},
        {"24:00:00", "is not a real time: hour 24 is not 0 to 23"},
        {"99:99:99", "is not a real time: hour 99 is not 0 to 23"},
        {"12:60:00", "is not a real time: minute 60 is not 0 to 59"},
        {"12:00:61", "is not a real time: second 61 is not 0 to 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.value + "'");
        EXPECT_EQ(checkObsTime(c.value), c.reason);
    }
}

// Which of two instants comes first: by date, by second, then by the
// fraction of a second, whatever number of digits it is written with.
TEST(ObsDate, InstantsCompareFractionsIncluded) {
    struct Case {
        const char* dateA;
        const char* timeA;
        const char* dateB;
        const char* timeB;
        // The expected sign of comparing A with B: -1 when A is earlier, 0 when equal, 1 when
        // later.
        int sign;
    };
    // Fractions compare by value, not by digit count. ".5" equals ".50", ".5" is later than ".45",
    // ".05" is earlier than ".5", and a missing fraction equals ".000".
    const Case cases[] = {
        {"2016-03-15", "00:00:00", "2016-03-15", "00:00:00", 0},
        {"2016-03-15", "00:00:00", "2016-03-15", "00:00:00.000", 0},
        {"2016-03-15", "00:00:00.5", "2016-03-15", "00:00:00.50", 0},
        {"2016-03-15", "00:00:00.5", "2016-03-15", "00:00:00.45", 1},
        {"2016-03-15", "00:00:00.05", "2016-03-15", "00:00:00.5", -1},
        {"2016-03-15", "00:00:00", "2016-03-15", "00:00:00.001", -1},
        {"2016-03-15", "23:59:60", "2016-03-15", "23:59:59.999", 1},
        {"2016-03-14", "23:59:59", "2016-03-15", "00:00:00", -1},
        {"2017-01-01", "00:00:00", "2016-12-31", "23:59:59", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dateA) + " " + c.timeA + " vs " + c.dateB + " " + c.timeB);
        const int a = compareObsInstants(c.dateA, c.timeA, c.dateB, c.timeB);
        // Comparing in both directions checks that swapping the instants flips the sign, so equal
        // cases must give 0 both ways.
        const int b = compareObsInstants(c.dateB, c.timeB, c.dateA, c.timeA);
        // Only the sign is checked; the magnitude returned is not. (a > 0) - (a < 0) maps any
        // result to -1, 0 or 1.
        EXPECT_EQ((a > 0) - (a < 0), c.sign);
        EXPECT_EQ((b > 0) - (b < 0), -c.sign);
    }
}

}  // namespace
