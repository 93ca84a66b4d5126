#include "obsdate.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr const char* kDateForms =
    "is not of the form YYYY-MM-DD, YYYY-MM-DDThh:mm:ss[.fff] or DD/MM/YY";
constexpr const char* kTimeForm = "is not of the form hh:mm:ss[.fff]";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when `text`, from `at` on, starts with `shape`, where '9' stands for
// any digit and every other character for itself.
bool hasShape(const std::string& text, std::size_t at, const char* shape) {
    for (; *shape != '\0'; ++shape, ++at) {
        if (at >= text.size()) return false;
        const bool matches = *shape == '9' ? isDigit(text[at]) : text[at] == *shape;
        if (!matches) return false;
    }
    return true;
}

// The decimal number of `count` digits at `at` (already known to be digits).
int number(const std::string& text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + (text[at + i] - '0');
    return value;
}

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

const char* monthName(int month) {
    static const char* const kNames[] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
    return kNames[month - 1];
}

// "" when year-month-day is a day of the Gregorian calendar, else the reason.
std::string realDate(int year, int month, int day) {
    if (month < 1 || month > 12)
        return "is not a real date: month " + std::to_string(month) + " is not 1 to 12";
    if (day < 1 || day > daysInMonth(year, month))
        return "is not a real date: " + std::string(monthName(month)) + " " +
               std::to_string(year) + " has no day " + std::to_string(day);
    return "";
}

// "" when `text` is exactly hh:mm:ss[.fff...] of a real time of day; else
// the reason, with `form` as the reason for a text of another shape.
std::string realTime(const std::string& text, const char* form) {
    if (!hasShape(text, 0, "99:99:99")) return form;
    std::size_t end = 8;
    if (end < text.size() && text[end] == '.') {
        ++end;
        if (end == text.size()) return form;
        while (end < text.size() && isDigit(text[end])) ++end;
    }
    if (end != text.size()) return form;
    const int hour = number(text, 0, 2), minute = number(text, 3, 2), second = number(text, 6, 2);
    if (hour > 23) return "is not a real time: hour " + std::to_string(hour) + " is not 0 to 23";
    if (minute > 59)
        return "is not a real time: minute " + std::to_string(minute) + " is not 0 to 59";
    if (second > 60)
        return "is not a real time: second " + std::to_string(second) + " is not 0 to 60";
    return "";
}

}  // namespace

std::string withoutTrailingBlanks(const std::string& value) {
    const std::size_t end = value.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : value.substr(0, end + 1);
}

std::string parseObsDate(const std::string& value, ObsDate& out) {
    const std::string text = withoutTrailingBlanks(value);
    ObsDate parsed;
    if (hasShape(text, 0, "9999-99-99")) {
        parsed.date = text.substr(0, 10);
        if (text.size() > 10) {
            if (text[10] != 'T') return kDateForms;
            parsed.time = text.substr(11);
            parsed.combined = true;
        }
    } else if (text.size() == 8 && hasShape(text, 0, "99/99/99")) {
        parsed.date = "19" + text.substr(6, 2) + "-" + text.substr(3, 2) + "-" + text.substr(0, 2);
    } else {
        return kDateForms;
    }
    // A time of another shape makes the whole value one of another form.
    const std::string timeReason = parsed.combined ? realTime(parsed.time, kDateForms) : "";
    if (timeReason == kDateForms) return kDateForms;
    const std::string dateReason = realDate(number(parsed.date, 0, 4), number(parsed.date, 5, 2),
                                            number(parsed.date, 8, 2));
    if (!dateReason.empty()) return dateReason;
    if (!timeReason.empty()) return timeReason;
    out = parsed;
    return "";
}

std::string checkObsTime(const std::string& value) {
    return realTime(withoutTrailingBlanks(value), kTimeForm);
}

int compareObsInstants(const std::string& dateA, const std::string& timeA,
                       const std::string& dateB, const std::string& timeB) {
    if (const int byDate = dateA.compare(dateB)) return byDate;
    if (const int bySecond = timeA.compare(0, 8, timeB, 0, 8)) return bySecond;
    // The fractions' digits, padded with zeros to the same length.
    std::string fractionA = timeA.size() > 9 ? timeA.substr(9) : "";
    std::string fractionB = timeB.size() > 9 ? timeB.substr(9) : "";
    const std::size_t digits = std::max(fractionA.size(), fractionB.size());
    fractionA.resize(digits, '0');
    fractionB.resize(digits, '0');
    return fractionA.compare(fractionB);
}
