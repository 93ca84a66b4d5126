// Calibration lookup: the file of a code name valid at the observation time,
// chosen from the CALDB index of the telescope.
#include "ZORMISC.h"
#include "fits_table.h"
#include "record_field.h"
#include "report.h"
#include "run_record.h"

#include <fitsio.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kFunction = "GetCaldbFileName";
constexpr std::size_t kPathLimit = 1024;  // characters of a path; buffers hold 1025 bytes
constexpr std::size_t kTextCopy = 24;     // characters kept of the date and time texts
constexpr double kMjd2010 = 55197.0;      // MJD of 2010-01-01 00:00:00

// Splits at any of " :,.-" (runs of separators count as one) and reads each
// field as a decimal integer from its leading digits; a field without leading
// digits is 0. Digits past the ninth are ignored so that no sum can overflow.
std::vector<std::int64_t> numericFields(const char* text) {
    const std::string copy(text, strnlen(text, kTextCopy));
    std::vector<std::int64_t> fields;
    std::size_t pos = 0;
    while ((pos = copy.find_first_not_of(" :,.-", pos)) != std::string::npos) {
        const std::size_t end = std::min(copy.find_first_of(" :,.-", pos), copy.size());
        std::int64_t value = 0;
        for (std::size_t i = pos, digits = 0; i < end && digits < 9; ++i, ++digits) {
            if (copy[i] < '0' || copy[i] > '9') break;
            value = value * 10 + (copy[i] - '0');
        }
        fields.push_back(value);
        pos = end;
    }
    return fields;
}

// Days from 1970-01-01 to a proleptic Gregorian date (month 1 to 12).
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Seconds from 1970-01-01 00:00:00; fields beyond their range carry into the
// next larger unit (day 32 of January is 1 February, month 13 next January).
std::int64_t civilSeconds(std::int64_t year, std::int64_t month, std::int64_t day,
                          std::int64_t hour, std::int64_t minute, std::int64_t second) {
    const std::int64_t monthIndex = month - 1;
    const std::int64_t yearCarry = monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12;
    const std::int64_t days = daysFromCivil(year + yearCarry, monthIndex - yearCarry * 12 + 1, 1);
    return (days + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
}

// The fraction of a second of a time text hh:mm:ss.fff: the digits right
// after the '.' that ends its third field, as a fraction; 0 without them.
double secondFraction(const std::string& time) {
    const char* separators = " :,.-";
    std::size_t pos = 0;
    for (int field = 0; field < 3; ++field) {
        pos = time.find_first_not_of(separators, pos);
        if (pos == std::string::npos) return 0.0;
        pos = std::min(time.find_first_of(separators, pos), time.size());
    }
    if (pos >= time.size() || time[pos] != '.') return 0.0;
    std::string digits = "0.";
    for (std::size_t i = pos + 1; i < time.size() && time[i] >= '0' && time[i] <= '9'; ++i)
        digits += time[i];
    return std::strtod(digits.c_str(), nullptr);  // "0." alone reads as 0
}

// The observation's MJD, fractions of a second included; false when the date
// has fewer than three fields. A date of the combined form
// YYYY-MM-DDThh:mm:ss[.fff] carries its time, which is then the one used.
// Missing time fields count as 0.
// The date and time texts the lookup reads: the time carried by a combined
// date in place of the one given.
void instantTexts(const char* date, const char* time, std::string& dateText, std::string& timeText) {
    dateText.assign(date, strnlen(date, kTextCopy));
    timeText.assign(time, strnlen(time, kTextCopy));
    if (const std::size_t t = dateText.find('T'); t != std::string::npos) {
        timeText = dateText.substr(t + 1);
        dateText.erase(t);
    }
}

bool observationMjd(const char* date, const char* time, double& mjd) {
    std::string dateText, timeText;
    instantTexts(date, time, dateText, timeText);
    const std::vector<std::int64_t> d = numericFields(dateText.c_str());
    if (d.size() < 3) return false;
    std::vector<std::int64_t> t = numericFields(timeText.c_str());
    t.resize(std::max<std::size_t>(t.size(), 3), 0);
    const std::int64_t seconds = civilSeconds(d[0], d[1], d[2], t[0], t[1], t[2]) -
                                 civilSeconds(2010, 1, 1, 0, 0, 0);
    mjd = kMjd2010 + (static_cast<double>(seconds) + secondFraction(timeText)) / 86400.0;
    return true;
}

// One text column of the index, read whole into a buffer as wide as the column.
struct TextColumn {
    explicit TextColumn(const char* columnName) : name(columnName) {}
    const char* name;
    int number = 0;
    std::vector<char> cell;
};

// Bytes that one cell of the column needs, terminator included: the index
// convention's 70 characters at least, more when the column is wider.
std::size_t cellBytes(fitsfile* file, int column) {
    int status = 0;
    int type = 0;
    long repeat = 0;
    long width = 0;
    ffgtcl(file, column, &type, &repeat, &width, &status);
    int display = 0;
    ffgcdw(file, column, &display, &status);
    return static_cast<std::size_t>(std::max({width, repeat, static_cast<long>(display), 70L})) + 1;
}

}  // namespace

int ZORMISC::GetCaldbFileName(log4cpp::Category& category, char* fileName, const char* codeName,
                              const char* date, const char* time, Mission* mission) {
    logLine(category, log4cpp::Priority::INFO, kFunction,
            "Start Extracting Calibration Information ");

    double mjd = 0.0;
    if (!observationMjd(date, time, mjd))
        return failureReport(category, kFunction,
                             concat("Observation date ", std::string(date, strnlen(date, kTextCopy)),
                                    " is not of the form YYYY-MM-DD"),
                             kMarkerMisc);

    const char* root = std::getenv("CALDB");
    if (root == nullptr || *root == '\0')
        return failureReport(category, kFunction, "CALDB Path not set", kMarkerMisc, true);
    if (CheckFileExist(root) != 0)
        return failureReport(category, kFunction,
                             concat("CALDB Directory ", root, " does not exist"), kMarkerMisc,
                             true);

    const std::string index = concat(root, "/", "velkanor", "/", "zor", "/", "caldb.indx");
    if (index.size() > kPathLimit)
        return failureReport(category, kFunction,
                             concat("CALDB Index File path is ", index.size(),
                                    " characters long, more than the ", kPathLimit,
                                    " allowed: ", index),
                             kMarkerMisc);
    logLine(category, log4cpp::Priority::INFO, kFunction,
            concat("Found CALDB Index File --> ", index));

    FitsTable table;
    const FitsTable::Opened opened = table.open(index.c_str(), InputName::Plain, {"CIF"});
    if (opened == FitsTable::Opened::NotOpened)
        return failureReport(category, kFunction,
                             concat("Error Opening ", index, " File", table.cause()), kMarkerMisc);
    if (opened == FitsTable::Opened::NoExtension)
        return failureReport(category, kFunction,
                             concat("Error Moving CIF Extension in ", index, " File", table.cause()),
                             kMarkerMisc);

    std::array<TextColumn, 3> text{TextColumn("CAL_DIR"), TextColumn("CAL_FILE"),
                                   TextColumn("CAL_CNAM")};
    for (TextColumn& column : text) {
        if ((column.number = table.column(column.name, CASEINSEN)) == 0)
            return failureReport(category, kFunction,
                                 concat("Error Getting ", column.name, " Column Name in ", index,
                                        " File"),
                                 kMarkerMisc);
        // Cells are sized from the column's declared width: only a table
        // that lies inside the file can be trusted with that.
        if (column.name == text.front().name && !table.dataInFile())
            return failureReport(category, kFunction,
                                 concat("Error Reading ", column.name, " Column No. ", column.number,
                                        " in ", index, " File"),
                                 kMarkerMisc);
        column.cell.assign(cellBytes(table.get(), column.number), '\0');
    }
    const int refTimeColumn = table.column("REF_TIME", CASEINSEN);
    if (refTimeColumn == 0)
        return failureReport(category, kFunction,
                             concat("Error Getting REF_TIME Column Name in ", index, " File"),
                             kMarkerMisc);
    // A superseded calibration keeps its row but has a quality other than 0.
    // The column is optional: the library's message of its absence is dropped.
    const int qualityColumn = table.column("CAL_QUAL", CASEINSEN);
    if (qualityColumn == 0) ffcmsg();
    // The mission of each row, when the index has columns for it.
    std::array<TextColumn, 2> missionText{TextColumn("TELESCOP"), TextColumn("INSTRUME")};
    for (TextColumn& column : missionText) {
        if ((column.number = table.column(column.name, CASEINSEN)) == 0) {
            ffcmsg();
            continue;
        }
        column.cell.assign(cellBytes(table.get(), column.number), '\0');
    }
    Mission found;

    long long rows = 0;
    if (!table.rows(rows))
        return failureReport(category, kFunction,
                             concat("Error Getting Total Number of Rows in ", index, " File"),
                             kMarkerMisc);

    auto cellError = [&](const char* name, int number) {
        return failureReport(category, kFunction,
                             concat("Error Reading ", name, " Column No. ", number, " in ", index,
                                    " File"),
                             kMarkerMisc);
    };

    double bestDifference = 1.0e10;
    std::string result;
    for (long long row = 1; row <= rows; ++row) {
        for (TextColumn& column : text)
            if (!table.text(column.number, row, column.cell.data()))
                return cellError(column.name, column.number);
        double refTime = 0.0;
        if (!table.cell(refTimeColumn, row, refTime)) return cellError("REF_TIME", refTimeColumn);
        double quality = 0.0;
        if (qualityColumn != 0 && !table.cell(qualityColumn, row, quality))
            return cellError("CAL_QUAL", qualityColumn);

        if (strcasecmp(text[2].cell.data(), codeName) != 0 || quality != 0.0) continue;
        const double difference = mjd - refTime;
        if (difference > 0 && difference < bestDifference) {
            const std::string path = concat(root, "/", text[0].cell.data(), "/", text[1].cell.data());
            if (path.size() > kPathLimit)
                return failureReport(category, kFunction,
                                     concat("CALDB File path is ", path.size(),
                                            " characters long, more than the ", kPathLimit,
                                            " allowed: ", path),
                                     kMarkerMisc);
            bestDifference = difference;
            result = path;
            found = Mission{};
            for (TextColumn& column : missionText) {
                if (column.number == 0) continue;
                if (!table.text(column.number, row, column.cell.data()))
                    return cellError(column.name, column.number);
                (column.name == missionText[0].name ? found.telescope : found.instrument) =
                    column.cell.data();
            }
            logLine(category, log4cpp::Priority::INFO, kFunction,
                    concat("Found CALDB File --> ", result));
        }
    }

    // No row of the code name lies before the observation: an empty name
    // would only fail later, at the caller's open, without saying why.
    if (result.empty())
        return failureReport(category, kFunction,
                             concat("No CALDB File of ", codeName, " valid before ",
                                    std::string(date, strnlen(date, kTextCopy)), " ",
                                    std::string(time, strnlen(time, kTextCopy)), " in ", index,
                                    " File"),
                             kMarkerMisc);
    copyToField(fileName, kPathLimit + 1, result);  // fits: each path was checked above
    if (mission) *mission = found;
    if (table.close() != 0)
        return failureReport(category, kFunction, concat("Error Closing ", index, " File"),
                             kMarkerMisc);
    std::string dateText, timeText;
    instantTexts(date, time, dateText, timeText);
    RecordLine line("calibration");
    line.members()
        .text("code", codeName)
        .text("file", result)
        .text("index", index)
        .text("instant", timeText.empty() ? dateText : dateText + "T" + timeText);
    line.write();
    return 0;
}
