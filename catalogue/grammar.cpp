#include "grammar.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "log_time.h"
#include "record_names.h"

namespace catalogue {

namespace {

// The words around the numbers of the shared lines.
constexpr std::string_view kInCycle = " in cycle ";
constexpr std::string_view kAt = " at ";
constexpr std::string_view kAborted = "Test aborted in cycle ";
constexpr std::string_view kErrors = "Errors: ";

// A fault line read back: "<F1|F2|F3|Spread> <FAULT WORDS> in cycle <n> at
// <time text>", or the line of a run the hand stopped, which names no motor.
struct ReadLine {
    std::optional<std::string> motor;
    std::string kind;
    int cycle = 0;
    std::time_t time = 0;
};

template <typename T>
bool ParseAny(std::string_view text, T* value) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, *value);
    return ec == std::errc() && ptr == last;
}

// The end of a fault line after its words: " in cycle <n> at <time text>".
bool ReadCycleAndTime(std::string_view text, ReadLine* fault) {
    if (!text.starts_with(kInCycle)) return false;
    text.remove_prefix(kInCycle.size());
    const std::size_t at = text.find(kAt);
    if (at == std::string_view::npos || !ParseNumber(text.substr(0, at), &fault->cycle))
        return false;
    const std::optional<std::time_t> time = ParseTimeText(text.substr(at + 4));
    if (!time) return false;
    fault->time = *time;
    return true;
}

std::optional<ReadLine> ParseFaultLine(std::string_view text) {
    ReadLine fault;
    if (text.starts_with("Spread ")) {
        fault.motor = "Spread";
    } else if (text.size() > 3 && text[0] == 'F' && text[1] >= '1' && text[1] <= '3' &&
               text[2] == ' ') {
        fault.motor = std::string(text.substr(0, 2));
    } else {
        return std::nullopt;
    }
    text.remove_prefix(fault.motor->size() + 1);
    const std::size_t inCycle = text.find(kInCycle);
    if (inCycle == std::string_view::npos || inCycle == 0) return std::nullopt;
    const std::string_view kind = text.substr(0, inCycle);
    for (char c : kind)
        if (!((c >= 'A' && c <= 'Z') || c == ' ')) return std::nullopt;
    if (kind.front() == ' ' || kind.back() == ' ') return std::nullopt;
    fault.kind = std::string(kind);
    if (!ReadCycleAndTime(text.substr(inCycle), &fault)) return std::nullopt;
    return fault;
}

// "LINK TO HAND LOST in cycle <n> at <time text>" or "HAND NOT RESPONDING in
// cycle <n> at <time text>": the hand stopped the run.
std::optional<ReadLine> ParseStopLine(std::string_view text) {
    for (const std::string_view words : {results::kLinkLost, results::kHandNotResponding}) {
        if (!text.starts_with(words)) continue;
        ReadLine stop;
        stop.kind = std::string(words);
        if (!ReadCycleAndTime(text.substr(words.size()), &stop)) return std::nullopt;
        return stop;
    }
    return std::nullopt;
}

std::vector<std::string_view> SplitTabs(std::string_view text) {
    std::vector<std::string_view> cells;
    std::size_t at = 0;
    while (true) {
        const std::size_t tab = text.find('\t', at);
        cells.push_back(
            text.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    return cells;
}

// The text of a fault line's event: the line without the line ends around it.
std::string_view EventText(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == '\n' || line.front() == '\r')) line.remove_prefix(1);
    return line;
}

}  // namespace

// ---- Rendering ----

Piece& Piece::operator+=(Piece other) {
    text += other.text;
    for (results::Fact& fact : other.facts) facts.push_back(std::move(fact));
    return *this;
}

std::string Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

Piece Section(std::string_view heading, std::time_t at) {
    return {"\n\n" + std::string(kBannerRule) + "\n* " + std::string(heading) + "\n* " +
                TimeText(at) + std::string(kBannerRule) + "\n",
            {}};
}

Piece Banner(std::string_view title, int cycles, std::time_t at) {
    return Section(std::string(title) + ", " + std::to_string(cycles) + " cycles", at);
}

results::Measurement Figure(std::string name, double value, const char* unit,
                            std::optional<int> cycle, std::optional<double> low,
                            std::optional<double> high) {
    results::Measurement m;
    m.name = std::move(name);
    m.value = value;
    if (unit != nullptr) m.unit = unit;
    m.low = low;
    m.high = high;
    m.cycle = cycle;
    return m;
}

results::Event Note(std::string_view kind, std::string_view text, std::optional<int> cycle,
                    std::string_view motor) {
    results::Event event;
    event.cycle = cycle;
    if (!motor.empty()) event.motor = std::string(motor);
    event.kind = std::string(kind);
    event.text = std::string(text);
    return event;
}

Piece FaultLine(const Fault& fault) {
    Piece piece;
    piece.text = fault.motor + " " + fault.kind + std::string(kInCycle) +
                 std::to_string(fault.cycle) + std::string(kAt) + TimeText(fault.at);
    piece.facts.emplace_back(Note(fault.kind, EventText(piece.text), fault.cycle, fault.motor));
    return piece;
}

Piece StopLine(std::string_view words, int cycle, std::time_t at) {
    Piece piece;
    piece.text = "\n" + std::string(words) + std::string(kInCycle) + std::to_string(cycle) +
                 std::string(kAt) + TimeText(at);
    piece.facts.emplace_back(Note(words, EventText(piece.text), cycle));
    return piece;
}

std::string AbortMessage(int cycle, int cycles) {
    return std::string(kAborted) + std::to_string(cycle) + " of " + std::to_string(cycles) + ".";
}

Piece AbortLine(int cycle, int cycles) {
    return {"\n\n" + AbortMessage(cycle, cycles), {}};
}

Piece Summary(int errors) {
    return {"\n\n" + std::string(kSummaryHeading) + "\n" + std::string(kErrors) +
                std::to_string(errors) + "\n",
            {}};
}

// ---- Reading ----

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    int number = 1;
    while (at < text.size()) {
        std::size_t newline = text.find('\n', at);
        const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
        std::size_t end = stop;
        if (end > at && text[end - 1] == '\r') --end;
        lines.push_back({text.substr(at, end - at), number++, at, end});
        at = newline == std::string_view::npos ? text.size() : newline + 1;
    }
    return lines;
}

bool Blank(std::string_view text) {
    return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A line of the file as it may be shown in a message: printable, short.
std::string Shown(std::string_view text) {
    std::string shown;
    for (unsigned char c : text.substr(0, 60)) {
        if (c >= 32 && c < 127) {
            shown += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        }
    }
    if (text.size() > 60) shown += "...";
    return "\"" + shown + "\"";
}

bool ParseNumber(std::string_view text, int* value) {
    return ParseAny(text, value);
}

bool ParseNumber(std::string_view text, double* value) {
    return ParseAny(text, value);
}

void Refuse(int line, std::string message) {
    throw Refusal{line, std::move(message)};
}

// Reads "<prefix><integer><suffix>" from `line`; false when it is not such a line.
bool ReadFigure(std::string_view line, std::string_view prefix, int* value,
                std::string_view suffix) {
    if (!line.starts_with(prefix) || !line.ends_with(suffix) ||
        line.size() < prefix.size() + suffix.size())
        return false;
    return ParseNumber(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()),
                       value);
}

BannerLines ReadBanner(const std::vector<Line>& lines, std::size_t i) {
    BannerLines banner;
    banner.index = i;
    const int number = lines[i].number;
    if (i + 3 >= lines.size()) {
        Refuse(lines.back().number,
               "the file breaks off in the section banner begun on line " + std::to_string(number));
    }
    const std::string_view title = lines[i + 1].text;
    const std::string_view time = lines[i + 2].text;
    if (!title.starts_with("* ") || title.size() < 3)
        Refuse(lines[i + 1].number,
               "expected \"* <test>, <n> cycles\" in a section banner, found " + Shown(title));
    const std::optional<std::time_t> when =
        time.starts_with("* ") ? ParseTimeText(time.substr(2)) : std::nullopt;
    if (!when)
        Refuse(lines[i + 2].number,
               "expected \"* <time>\" in a section banner, found " + Shown(time));
    if (lines[i + 3].text != "*****")
        Refuse(lines[i + 3].number,
               "expected \"*****\" closing a section banner, found " + Shown(lines[i + 3].text));
    std::string_view name = title.substr(2);
    const std::size_t comma = name.rfind(", ");
    int cycles = 0;
    if (comma != std::string_view::npos && name.ends_with(" cycles") &&
        ParseNumber(name.substr(comma + 2, name.size() - comma - 2 - 7), &cycles)) {
        banner.cycles = cycles;
        name = name.substr(0, comma);
    }
    banner.title = std::string(name);
    banner.time = *when;
    banner.bodyBegin = i + 4;
    return banner;
}

Body::Body(const std::vector<Line>& lines, const BannerLines& banner, std::string_view test,
           int sectionLine)
    : lines_(lines),
      at_(banner.bodyBegin),
      end_(banner.bodyEnd),
      test_(test),
      sectionLine_(sectionLine) {}

const Line* Body::Peek() {
    while (at_ < end_ && Blank(lines_[at_].text)) ++at_;
    return at_ < end_ ? &lines_[at_] : nullptr;
}

const Line& Body::Take(std::string_view expected) {
    const Line* line = Peek();
    if (line == nullptr) BrokenOff(expected);
    ++at_;
    return *line;
}

void Body::Expect(std::string_view text) {
    const Line& line = Take(Shown(text));
    if (line.text != text) Unexpected(line, Shown(text));
}

void Body::ExpectEnd() {
    if (const Line* line = Peek()) Unexpected(*line, "the end of the section");
}

void Body::BrokenOff(std::string_view expected) {
    if (end_ == lines_.size()) {
        Refuse(lines_.empty() ? 1 : lines_.back().number,
               "the file breaks off in the " + test_ + " section begun on line " +
                   std::to_string(sectionLine_) + " (expected " + std::string(expected) + ")");
    }
    Refuse(lines_[end_].number, "the " + test_ + " section begun on line " +
                                    std::to_string(sectionLine_) + " ends before " +
                                    std::string(expected));
}

void Body::Unexpected(const Line& line, std::string_view expected) {
    Refuse(line.number, "expected " + std::string(expected) + " in the " + test_ +
                            " section, found " + Shown(line.text));
}

const char* OutcomeOf(bool aborted, int errors) {
    if (aborted) return results::kAborted;
    return errors > 0 ? results::kFail : results::kPass;
}

Finished StoppedIn(int cycle, int errors) {
    return {results::kError, cycle - 1, errors};
}

// A table: a header line of column labels after a tab, then one line per
// row label with a number under each column. Each cell of the first
// `measured` columns (all by default) becomes the measurement "<row>
// <column>". A cell may be followed by a tab.
void ReadTable(Body& body, FactSink& run, std::string_view header,
               std::initializer_list<std::string_view> rows, const char* unit, bool integers,
               std::size_t measured) {
    body.Expect(header);
    std::vector<std::string_view> columns = SplitTabs(header);
    columns.erase(columns.begin());
    for (std::string_view row : rows) {
        const std::string what = "the table row " + std::string(row);
        const Line& line = body.Take(what);
        std::vector<std::string_view> cells = SplitTabs(line.text);
        if (cells.size() == columns.size() + 2 && cells.back().empty()) cells.pop_back();
        if (cells.size() != columns.size() + 1 || cells[0] != row) body.Unexpected(line, what);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            double value = 0;
            int whole = 0;
            const bool ok =
                integers ? ParseNumber(cells[c + 1], &whole) : ParseNumber(cells[c + 1], &value);
            if (!ok || !std::isfinite(value))
                body.Unexpected(line, what + " with a number under " + std::string(columns[c]));
            if (integers) value = whole;
            if (c < measured)
                run.Measure(Figure(std::string(row) + " " + std::string(columns[c]), value, unit));
        }
    }
}

// Fault lines, as long as they come.
void ReadFaults(Body& body, FactSink& run) {
    while (const Line* line = body.Peek()) {
        std::optional<ReadLine> fault = ParseFaultLine(line->text);
        if (!fault) return;
        body.Take("");
        run.Note(Note(fault->kind, line->text, fault->cycle, fault->motor.value_or("")),
                 fault->time);
    }
}

// "Test aborted in cycle %d of %d." when it comes next: the cycle.
std::optional<int> ReadAbort(Body& body) {
    const Line* line = body.Peek();
    if (line == nullptr || !line->text.starts_with(kAborted)) return std::nullopt;
    body.Take("");
    const std::string_view rest = line->text.substr(kAborted.size());
    const std::size_t of = rest.find(" of ");
    int cycle = 0, total = 0;
    if (of == std::string_view::npos || !ParseNumber(rest.substr(0, of), &cycle) ||
        !ReadFigure(rest.substr(of), " of ", &total, "."))
        body.Unexpected(*line, "\"Test aborted in cycle N of M.\"");
    return cycle;
}

// The line of a run the hand stopped, when it comes next: its event (of no
// motor, no error) is noted, and the cycle it names, from 1 to the `planned`
// cycles, is given.
std::optional<int> ReadStop(Body& body, FactSink& run, int planned) {
    const Line* line = body.Peek();
    if (line == nullptr) return std::nullopt;
    const std::optional<ReadLine> stop = ParseStopLine(line->text);
    if (!stop) return std::nullopt;
    body.Take("");
    if (stop->cycle < 1 || stop->cycle > planned)
        body.Unexpected(*line, planned == 1 ? std::string("a stop in cycle 1")
                                            : "a stop in cycle 1 to " + std::to_string(planned));
    run.Stop(Note(stop->kind, line->text, stop->cycle), stop->time);
    return stop->cycle;
}

int ReadSummary(Body& body) {
    body.Expect(kSummaryHeading);
    const Line& line = body.Take("\"Errors: N\"");
    int errors = 0;
    if (!ReadFigure(line.text, kErrors, &errors)) body.Unexpected(line, "\"Errors: N\"");
    return errors;
}

EarlyEnd ReadEarlyEnd(Body& body, FactSink& run, int planned) {
    EarlyEnd end;
    end.aborted = ReadAbort(body);
    if (!end.aborted) end.stopped = ReadStop(body, run, planned);
    return end;
}

Finished FinishedAfter(const EarlyEnd& end, int planned, int errors) {
    if (end.stopped) return StoppedIn(*end.stopped, errors);
    return {OutcomeOf(end.aborted.has_value(), errors), end.aborted.value_or(planned), errors};
}

}  // namespace catalogue
