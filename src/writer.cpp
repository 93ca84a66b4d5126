// The ARF file writer.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "arf_history.h"
#include "fitsfile.h"
#include "inputfile.h"
#include "output_name.h"
#include "record_field.h"
#include "report.h"
#include "run_record.h"
#include "version.h"
#include "writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kFunction = "writeOutputFile";

bool pathExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The pending file's name for the signal handler, set only while a file is
// pending and never changed while the signals below can be delivered.
char pendingName[4096];
volatile std::sig_atomic_t pendingSet = 0;
constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void removePendingAndDie(int signal) {
    if (pendingSet) unlink(pendingName);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // delivered with the default action once the handler returns
}

// Holds the termination signals back for its lifetime.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// The ARF is written under a temporary name beside its final one and moved
// into place only once it is complete, so a failed run neither leaves a
// partial file under the final name nor destroys the file it would replace.
class PendingFile {
public:
    explicit PendingFile(std::string target) : target_(std::move(target)) {}
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        SignalsBlocked blocked;
        if (!path_.empty()) std::remove(path_.c_str());
        forget();
    }

    // Reserves a unique name in the target's directory. The name ends with the
    // target's own name, so a suffix the library acts on (.gz) still applies.
    // Until commit() or the end of this object, SIGTERM, SIGINT and SIGHUP
    // (unless ignored) remove the file before they end the process, and
    // SIGXFSZ is ignored, so that a file-size limit fails the write instead.
    bool reserve() {
        SignalsBlocked blocked;
        const std::size_t slash = target_.rfind('/');
        const std::string directory = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        const std::string suffix = "-" + base;
        std::string pattern = directory + ".part-XXXXXX" + suffix;
        if (pattern.size() >= sizeof pendingName) return false;
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const int fd = mkstemps(buffer.data(), static_cast<int>(suffix.size()));
        if (fd < 0) return false;
        ::close(fd);
        path_ = buffer.data();
        copyToField(pendingName, path_);  // fits: the pattern was checked above
        pendingSet = 1;
        watchSignals();
        return true;
    }

    const std::string& path() const { return path_; }

    // Moves the finished file to its final name; without `replace` an
    // existing file of that name is never overwritten.
    bool commit(bool replace) {
        SignalsBlocked blocked;
        if (replace) {
            if (std::rename(path_.c_str(), target_.c_str()) != 0) return false;
        } else if (link(path_.c_str(), target_.c_str()) == 0) {
            std::remove(path_.c_str());
        } else if (errno == EEXIST || pathExists(target_) ||
                   std::rename(path_.c_str(), target_.c_str()) != 0) {
            // Hard links are not available everywhere; then rename, which is
            // safe once the name is known to be free.
            return false;
        }
        path_.clear();
        forget();
        return true;
    }

private:
    // REQUIRES: the termination signals are blocked.
    void watchSignals() {
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        for (int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            sigaction(kCleanupSignals[i], nullptr, &previous_[i]);
            // A signal the caller chose to ignore (nohup) stays ignored.
            if (previous_[i].sa_handler != SIG_IGN) sigaction(kCleanupSignals[i], &action, nullptr);
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previousFileSize_);
        watching_ = true;
    }

    // REQUIRES: the termination signals are blocked.
    void forget() {
        pendingSet = 0;
        if (!watching_) return;
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i)
            sigaction(kCleanupSignals[i], &previous_[i], nullptr);
        sigaction(SIGXFSZ, &previousFileSize_, nullptr);
        watching_ = false;
    }

    std::string target_;
    std::string path_;
    bool watching_ = false;
    struct sigaction previous_[std::size(kCleanupSignals)] = {};
    struct sigaction previousFileSize_ = {};
};

// The arf line of the run record: the values as the file holds them
// (32-bit floats).
void recordArf(const std::string& path, const char* checksum) {
    if (!recording()) return;
    const MkarfGlobal& g = mkarf_global;
    const std::size_t rows = static_cast<std::size_t>(std::max(g.nrows, 0));
    auto extreme = [&](const std::vector<double>& values, bool highest) {
        float found = static_cast<float>(values[0]);
        for (std::size_t i = 1; i < rows; ++i) {
            const float value = static_cast<float>(values[i]);
            if (highest ? value > found : value < found) found = value;
        }
        return jsonFloat(found);
    };
    RecordLine line("arf");
    line.members().text("path", path).integer("rows", static_cast<long long>(rows));
    if (rows > 0)
        line.members()
            .raw("energ_lo", extreme(g.energ_lo, false))
            .raw("energ_hi", extreme(g.energ_hi, true))
            .raw("peak", extreme(g.arf, true));
    else
        line.members().raw("energ_lo", "null").raw("energ_hi", "null").raw("peak", "null");
    line.members().text("checksum", checksum);
    line.write();
}

// CREATOR, PHAFILE and the run's HISTORY records, after the observation
// keywords. A name too long for one card continues on CONTINUE cards, and
// LONGSTRN then says so. "" when written, else the failure's message up to
// the file's name.
std::string writeHistory(fitsfile* file) {
    struct LongKey {
        const char* name;
        std::string value;
        const char* comment;
    };
    const LongKey keys[] = {{"CREATOR", programVersion(), "program that wrote this file"},
                            {"PHAFILE", cardText(fieldString(mkarf_param.phafile)), "source spectrum"}};
    int status = 0;
    bool continued = false;
    for (const LongKey& key : keys) {
        int before = 0, after = 0;
        fits_get_hdrspace(file, &before, nullptr, &status);
        fits_update_key_longstr(file, key.name, key.value.c_str(), key.comment, &status);
        fits_get_hdrspace(file, &after, nullptr, &status);
        if (status != 0) return concat("Error Updating ", key.name, " keywords in ");
        continued = continued || after > before + 1;
    }
    if (continued && fits_update_key(file, TSTRING, "LONGSTRN", const_cast<char*>("OGIP 1.0"),
                                     "long string values continue on CONTINUE cards", &status) != 0)
        return "Error Updating LONGSTRN keywords in ";
    for (const std::string& text : runHistory())
        if (fits_write_history(file, text.c_str(), &status) != 0) return "Error Writing HISTORY records in ";
    return "";
}

}  // namespace

int writeOutputFile() {
    log4cpp::Category& log = log4cpp::Category::getInstance(kTaskCategory);
    const MkarfGlobal& g = mkarf_global;
    const OutputName output = outputName(mkarf_param.phafile, fieldString(mkarf_param.outfile),
                                         mkarf_param.stemout, mkarf_param.clobber);
    const std::string& outfile = output.requested;
    auto fail = [&](const std::string& message) {
        return failureReport(log, kFunction, message, kMarkerMisc);
    };

    if (chatterAllows(Chatter::Progress))
        logLine(log, log4cpp::Priority::INFO, kFunction, concat("writing output file: ", outfile));
    if (const char* why = extendedSyntax(outfile))
        return fail(concat("Output File name ", outfile, " is not a plain file name: ", why));
    if (!output.refusal.empty()) {
        quietFailure(kFunction, output.refusal);
        return kNoOutputName;
    }
    // With clobber Y the name carries CFITSIO's "!", which replaces a file.
    const std::string name = (output.replace ? "!" : "") + output.file;
    if (chatterAllows(Chatter::Final)) std::cout << "final_outfile --> " << name << '\n' << std::flush;

    // The columns hold 32-bit floats: a value beyond their range would be
    // written as an infinity.
    const std::pair<const char*, const std::vector<double>*> columns[] = {
        {"ENERG_LO", &g.energ_lo}, {"ENERG_HI", &g.energ_hi}, {"SPECRESP", &g.arf}};
    for (const auto& [column, values] : columns)
        for (std::size_t i = 0; i < values->size() && i < static_cast<std::size_t>(g.nrows); ++i)
            if (!(std::fabs((*values)[i]) <= FLT_MAX))
                return fail(concat("Value ", std::isnan((*values)[i]) ? "nan" : concat((*values)[i]),
                                   " of ", column, " in Row ", i + 1,
                                   " does not fit the 32-bit float column of ", outfile, " File"));
    // No effective area is below 0.
    for (std::size_t i = 0; i < g.arf.size() && i < static_cast<std::size_t>(g.nrows); ++i)
        if (g.arf[i] < 0)
            return fail(concat("Value ", g.arf[i], " of SPECRESP in Row ", i + 1,
                               " is negative: no effective area for ", outfile, " File"));

    const bool replace = output.replace;
    const std::string& target = output.file;
    if (const char* why = extendedSyntax(target))
        return fail(concat("Output File name ", target, " is not a plain file name: ", why));
    // The name as given (with _copy for clobber N), without the library's "!".
    const std::string createFailure = concat("Error creating file ", target, " File");
    if (target.empty() || target.back() == '/' || (!replace && pathExists(target)))
        return fail(createFailure);
    const std::string own = sameAsRunFile(target);
    if (!own.empty())
        return fail(concat("Output File ", target, " is the same file as ", own,
                           ", which is not replaced"));
    PendingFile pending(target);
    if (!pending.reserve()) return fail(createFailure);

    int status = 0;
    fitsfile* raw = nullptr;
    if (fits_create_file(&raw, ("!" + pending.path()).c_str(), &status) != 0)
        return fail(createFailure);
    FitsFile file(raw);

    char* names[] = {const_cast<char*>("ENERG_LO"), const_cast<char*>("ENERG_HI"),
                     const_cast<char*>("SPECRESP")};
    char* forms[] = {const_cast<char*>("1E"), const_cast<char*>("1E"), const_cast<char*>("1E")};
    char* units[] = {const_cast<char*>("keV"), const_cast<char*>("keV"), const_cast<char*>("cm**2")};
    if (fits_create_tbl(file.get(), BINARY_TBL, g.nrows, 3, names, forms, units, "SPECRESP",
                        &status) != 0)
        return fail(concat("Error creating table in  ", outfile, " File"));

    for (int c = 0; c < 3; ++c) {
        const std::vector<double>& values = *columns[c].second;
        // A column shorter than the grid cannot fill the table.
        if (values.size() < static_cast<std::size_t>(g.nrows) ||
            fits_write_col(file.get(), TDOUBLE, c + 1, 1, 1, g.nrows,
                           const_cast<double*>(values.data()), &status) != 0)
            return fail(concat("Error writing col", c + 1, " in ", outfile, " File"));
    }

    struct TextKey {
        const char* name;
        std::string value;
        const char* comment;
    };
    const TextKey textKeys[] = {{"TELESCOP", "VELKANOR", "Mission Name"},
                                {"INSTRUME", "ZOR", "Instrument Name"},
                                {"DATE-OBS", fieldString(g.date_obs), "observation start date"},
                                {"TIME-OBS", fieldString(g.time_obs), "observation start time"},
                                {"DATE-END", fieldString(g.date_end), "observation end date"},
                                {"TIME-END", fieldString(g.time_end), "observation end time"}};
    for (const TextKey& key : textKeys) {
        if (fits_update_key(file.get(), TSTRING, key.name, const_cast<char*>(key.value.c_str()),
                            key.comment, &status) != 0)
            return fail(concat("Error Updating ", key.name, " keywords in", outfile, " File"));
    }
    struct NumberKey {
        const char* name;
        double value;
        const char* comment;
    };
    const NumberKey numberKeys[] = {{"TSTART", g.tstart, "start time"},
                                    {"TSTOP", g.tstop, "end time"},
                                    {"RA_PNT", g.ra_pnt, "RA Object"},
                                    {"DEC_PNT", g.dec_pnt, "DEC Object"}};
    for (const NumberKey& key : numberKeys) {
        double value = key.value;
        if (fits_update_key(file.get(), TDOUBLE, key.name, &value, key.comment, &status) != 0)
            return fail(concat("Error Updating ", key.name, " keywords in", outfile, " File"));
    }

    if (valueIs(mkarf_param.history, "Y"))
        if (const std::string failed = writeHistory(file.get()); !failed.empty())
            return fail(concat(failed, outfile, " File"));

    int hdus = 0;
    if (fits_get_num_hdus(file.get(), &hdus, &status) != 0)
        return fail(concat("Error Getting  Total No.of HDUs in ", outfile, " File"));
    for (int k = 1; k <= hdus; ++k) {
        if (fits_movabs_hdu(file.get(), k, nullptr, &status) != 0)
            return fail(concat("Error Moving HDU No. ", k, " in ", outfile, " File"));
        if (fits_write_chksum(file.get(), &status) != 0)
            return fail(concat("Error Writing CHECKSUM and/or DATASUM Keyword in Header of ",
                               outfile, " File"));
    }

    // The table's checksum, as the last header holds it, for the run record.
    char checksum[FLEN_VALUE] = "";
    if (recording()) {
        int ignored = 0;
        fits_read_key(file.get(), TSTRING, "CHECKSUM", checksum, nullptr, &ignored);
    }

    if (closeFits(file) != 0) return fail(concat("Error Closing ", outfile, " File"));
    if (!pending.commit(replace)) return fail(createFailure);
    recordArf(target, checksum);
    return 0;
}
