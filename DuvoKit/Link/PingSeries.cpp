/*
 * Goes through the text of `ping` line by line, collecting a round trip from each line with a
 * readable "time=" value and the number sent from the summary line. The loss and percentiles are
 * then worked out from these two.
 */
#include "DuvoKit/Link/PingSeries.h"

#include "DuvoKit/Core/Percentile.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace duvo {
namespace {

// Reads the whole text as a real number written with digits and at most one point.
std::optional<double> readReal(std::string_view text) {
    if (text.empty() || text == ".") return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // Stopping short of the end, as after "1.2" in "1.2.3", refuses the whole text rather than
    // taking its start.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> readInteger(std::string_view text) {
    // std::from_chars accepts a minus sign but no plus, so one plus is taken off here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view firstWord(std::string_view line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start);
    return line.substr(0, line.find(' '));
}

}  // namespace

std::optional<PingSeries> PingSeries::parse(std::string_view pingOutput) {
    PingSeries series;
    std::optional<std::int64_t> sent;
    while (!pingOutput.empty()) {
        const auto end = pingOutput.find('\n');
        const std::string_view line = pingOutput.substr(0, end);
        // The last line may lack a newline; the view is then emptied, which ends the loop.
        pingOutput.remove_prefix(end == std::string_view::npos ? pingOutput.size() : end + 1);
        if (line.empty()) continue;

        if (const auto at = line.find("time="); at != std::string_view::npos) {
            std::string_view rest = line.substr(at + 5);
            std::size_t length = 0;
            while (length < rest.size() && ((rest[length] >= '0' && rest[length] <= '9') || rest[length] == '.')) ++length;
            // Of "time=12.5 ms" the run "12.5" is read; where no digit follows the equals sign the
            // run is empty and nothing is added.
            if (const auto value = readReal(rest.substr(0, length))) series.roundTrips.push_back(*value);
        } else if (line.find("packets transmitted") != std::string_view::npos) {
            if (const auto value = readInteger(firstWord(line))) sent = value;
        }
    }
    // Keeps the divisor in loss() above zero for a parsed series.
    if (!sent || *sent <= 0) return std::nullopt;
    series.sent = *sent;
    return series;
}

double PingSeries::loss() const {
    // Both counts become doubles before the subtraction, so 10 sent with 11 replies gives -0.1
    // rather than a wrapped unsigned number.
    return (static_cast<double>(sent) - static_cast<double>(roundTrips.size())) / static_cast<double>(sent);
}

std::optional<double> PingSeries::percentile(double p) const { return Percentile::of(roundTrips, p); }

}  // namespace duvo
