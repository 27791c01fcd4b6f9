/*
 * Compares release version strings by splitting each into a dotted release part and an optional
 * pre-release suffix. compareVersions trims blanks and a leading v, drops build metadata after
 * '+', then compares the dotted parts numerically as digit strings, padding the shorter side with
 * zeros. A plain release then ranks above any pre-release of it, and two pre-releases compare in
 * natural order. All work is done on string_views into the arguments.
 */
#include "updates/ReleaseVersion.h"

#include <algorithm>
#include <cctype>

namespace talvex {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string_view withoutPrefixV(std::string_view s) {
    s = trimmed(s);
    if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
    return s;
}

// Two runs of digits by value, of any length (no overflow): leading zeros
// dropped, then the longer is larger, then digit by digit.
int compareDigitRuns(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // Stripping always keeps at least one character, so only an empty input gets here: two empty
    // runs are equal, and an empty run sorts before any digits.
    if (a.empty() || b.empty()) return static_cast<int>(!a.empty()) - static_cast<int>(!b.empty());
    // After stripping, the longer run is the larger number: "007" vs "10" becomes "7" vs "10",
    // giving -1. Runs of equal length fall through to text order, which then matches numeric
    // order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return (c > 0) - (c < 0);
}

// A dotted part's value: its leading digits ("3" of "3a"); none counts 0.
std::string_view numericValue(std::string_view part) {
    std::size_t n = 0;
    while (n < part.size() && isDigit(part[n])) ++n;
    // A part with no leading digit, such as "rc", or an empty part from "1..2", counts as "0".
    return n == 0 ? std::string_view("0") : part.substr(0, n);
}

std::string_view nextPart(std::string_view& rest) {
    const auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return part;
}

int compareReleaseParts(std::string_view a, std::string_view b) {
    while (!a.empty() || !b.empty()) {
        // The side that has run out is padded with "0": "1.2" vs "1.2.1" compares 1=1 and 2=2,
        // then 0<1, giving -1.
        const std::string_view pa = a.empty() ? std::string_view("0") : numericValue(nextPart(a));
        const std::string_view pb = b.empty() ? std::string_view("0") : numericValue(nextPart(b));
        if (const int c = compareDigitRuns(pa, pb)) return c;
    }
    return 0;
}

// Pre-release suffixes in natural order: runs of digits by value, other runs
// by text without regard to case; a digit run sorts before a text run, and a
// suffix that is the start of another sorts first ("rc" < "rc1").
int comparePreReleases(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = isDigit(a[i]);
        const bool db = isDigit(b[j]);
        if (da != db) return da ? -1 : 1;
        std::size_t ei = i;
        std::size_t ej = j;
        while (ei < a.size() && isDigit(a[ei]) == da) ++ei;
        while (ej < b.size() && isDigit(b[ej]) == db) ++ej;
        const std::string_view ra = a.substr(i, ei - i);
        const std::string_view rb = b.substr(j, ej - j);
        if (da) {
            if (const int c = compareDigitRuns(ra, rb)) return c;
        } else {
            const auto lower = [](unsigned char c) { return std::tolower(c); };
            const auto [ma, mb] = std::mismatch(ra.begin(), ra.end(), rb.begin(), rb.end(),
                                                [&](char x, char y) { return lower(x) == lower(y); });
            // The first case-folded difference decides. If one run is a prefix of the other, the
            // shorter sorts first ("rc" < "rcx").
            if (ma != ra.end() && mb != rb.end()) return lower(*ma) < lower(*mb) ? -1 : 1;
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
        }
        i = ei;
        j = ej;
    }
    // Equal so far and one suffix has more left: that one sorts after, so "rc" vs "rc1" gives -1.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

struct Split {
    std::string_view release;
    std::string_view preRelease;  // empty for a release
};

Split split(std::string_view version) {
    version = withoutPrefixV(version);
    // Build metadata is cut before looking for '-', so a dash after '+' never starts a
    // pre-release: "1.2.0-rc1+b.5" splits into "1.2.0" and "rc1".
    version = version.substr(0, version.find('+'));
    const auto dash = version.find('-');
    if (dash == std::string_view::npos) return {version, {}};
    return {version.substr(0, dash), version.substr(dash + 1)};
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    const Split sa = split(a);
    const Split sb = split(b);
    if (const int c = compareReleaseParts(sa.release, sb.release)) return c;
    if (sa.preRelease.empty() || sb.preRelease.empty())
        return static_cast<int>(sa.preRelease.empty()) - static_cast<int>(sb.preRelease.empty());
    return comparePreReleases(sa.preRelease, sb.preRelease);
}

std::optional<std::string> normalizedVersion(std::string_view tag) {
    const std::string_view version = withoutPrefixV(tag);
    // Only the first character is checked, so a suffix such as "-rc1" stays in the returned
    // string.
    if (version.empty() || !isDigit(version.front())) return std::nullopt;
    return std::string(version);
}

}  // namespace talvex
