#include "fixtures.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir(bool enter) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zormkarf-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
    if (enter) {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd) || chdir(path_.c_str()) != 0)
            throw std::runtime_error("cannot enter " + path_);
        previous_ = cwd;
    }
}

TempDir::~TempDir() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
        // nothing sensible to do in a destructor
    }
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

FitsBuilder::FitsBuilder(const std::string& path) : path_(path) {
    int status = 0;
    fits_create_file(&file_, ("!" + path).c_str(), &status);
    check(status, "create");
}

FitsBuilder::~FitsBuilder() { close(); }

void FitsBuilder::close() {
    if (!file_) return;
    int status = 0;
    fits_close_file(file_, &status);
    file_ = nullptr;
    check(status, "close");
}

void FitsBuilder::check(int status, const char* what) {
    if (status != 0) {
        char text[FLEN_STATUS];
        fits_get_errstatus(status, text);
        throw std::runtime_error(std::string("FITS fixture ") + what + " failed for " + path_ +
                                 ": " + text);
    }
}

void FitsBuilder::putKeywords(const std::vector<Keyword>& keywords) {
    for (const Keyword& k : keywords) {
        int status = 0;
        char* comment = k.comment.empty() ? nullptr : const_cast<char*>(k.comment.c_str());
        char* name = const_cast<char*>(k.name.c_str());
        if (auto* s = std::get_if<std::string>(&k.value)) {
            fits_update_key(file_, TSTRING, name, const_cast<char*>(s->c_str()), comment, &status);
        } else if (auto* d = std::get_if<double>(&k.value)) {
            double v = *d;
            fits_update_key(file_, TDOUBLE, name, &v, comment, &status);
        } else if (auto* l = std::get_if<long>(&k.value)) {
            long v = *l;
            fits_update_key(file_, TLONG, name, &v, comment, &status);
        } else {
            int v = std::get<bool>(k.value) ? 1 : 0;
            fits_update_key(file_, TLOGICAL, name, &v, comment, &status);
        }
        check(status, "keyword");
    }
}

FitsBuilder& FitsBuilder::emptyPrimary(const std::vector<Keyword>& keywords) {
    int status = 0;
    fits_create_img(file_, 8, 0, nullptr, &status);
    check(status, "primary");
    putKeywords(keywords);
    return *this;
}

FitsBuilder& FitsBuilder::image(long naxis1, long naxis2, const std::vector<double>& pixels,
                                const std::vector<Keyword>& keywords, int bitpix) {
    int status = 0;
    long axes[2] = {naxis1, naxis2};
    fits_create_img(file_, bitpix, 2, axes, &status);
    check(status, "image");
    if (!pixels.empty()) {
        fits_write_img(file_, TDOUBLE, 1, static_cast<LONGLONG>(pixels.size()),
                       const_cast<double*>(pixels.data()), &status);
        check(status, "image data");
    }
    putKeywords(keywords);
    return *this;
}

FitsBuilder& FitsBuilder::table(const std::string& extname, const std::vector<Column>& columns,
                                const std::vector<Keyword>& keywords) {
    int status = 0;
    std::vector<char*> names, forms, units;
    long rows = 0;
    for (const Column& c : columns) {
        names.push_back(const_cast<char*>(c.name.c_str()));
        forms.push_back(const_cast<char*>(c.form.c_str()));
        units.push_back(const_cast<char*>(c.unit.c_str()));
        rows = std::max<long>(rows, static_cast<long>(c.strings.empty() ? c.values.size()
                                                                        : c.strings.size()));
    }
    fits_create_tbl(file_, BINARY_TBL, 0, static_cast<int>(columns.size()), names.data(),
                    forms.data(), units.data(), extname.c_str(), &status);
    check(status, "table");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        const int colnum = static_cast<int>(i) + 1;
        if (!c.strings.empty()) {
            std::vector<char*> cells;
            for (const std::string& s : c.strings) cells.push_back(const_cast<char*>(s.c_str()));
            fits_write_col(file_, TSTRING, colnum, 1, 1, static_cast<LONGLONG>(cells.size()),
                           cells.data(), &status);
        } else if (!c.values.empty()) {
            fits_write_col(file_, TDOUBLE, colnum, 1, 1, static_cast<LONGLONG>(c.values.size()),
                           const_cast<double*>(c.values.data()), &status);
        }
        check(status, "column");
    }
    putKeywords(keywords);
    return *this;
}

std::vector<double> readColumn(const std::string& path, const std::string& extname,
                               const std::string& column) {
    fitsfile* file = nullptr;
    int status = 0, colnum = 0;
    long rows = 0;
    std::vector<double> values;
    if (fits_open_file(&file, path.c_str(), READONLY, &status) == 0) {
        fits_movnam_hdu(file, ANY_HDU, const_cast<char*>(extname.c_str()), 0, &status);
        fits_get_colnum(file, CASESEN, const_cast<char*>(column.c_str()), &colnum, &status);
        fits_get_num_rows(file, &rows, &status);
        if (status == 0) {
            values.resize(static_cast<std::size_t>(rows));
            fits_read_col(file, TDOUBLE, colnum, 1, 1, rows, nullptr, values.data(), nullptr,
                          &status);
        }
        int ignored = 0;
        fits_close_file(file, &ignored);
    }
    if (status != 0) throw std::runtime_error("cannot read " + column + " of " + path);
    return values;
}

std::string readKeyword(const std::string& path, const std::string& extname,
                        const std::string& keyword) {
    fitsfile* file = nullptr;
    int status = 0;
    char value[FLEN_VALUE] = "";
    if (fits_open_file(&file, path.c_str(), READONLY, &status) == 0) {
        fits_movnam_hdu(file, ANY_HDU, const_cast<char*>(extname.c_str()), 0, &status);
        fits_read_key(file, TSTRING, keyword.c_str(), value, nullptr, &status);
        int ignored = 0;
        fits_close_file(file, &ignored);
    }
    if (status != 0) throw std::runtime_error("cannot read " + keyword + " of " + path);
    return value;
}

void replaceCard(const std::string& path, const std::string& keyword, const std::string& value,
                 int occurrence) {
    std::string bytes = readText(path);
    char name[9];
    std::snprintf(name, sizeof name, "%-8s", keyword.c_str());
    for (std::size_t at = 0; at + 80 <= bytes.size(); at += 80) {
        if (bytes.compare(at, 8, name) != 0 || --occurrence > 0) continue;
        std::string card = std::string(name) + "= " + value;
        if (card.size() > 80) throw std::runtime_error("card of " + keyword + " too long");
        card.resize(80, ' ');
        bytes.replace(at, 80, card);
        writeText(path, bytes);
        return;
    }
    throw std::runtime_error("no card " + keyword + " in " + path);
}
