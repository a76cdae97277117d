// The log grammar shared by every test: what a piece of log text is made of
// (its text and the facts of the record it carries), the parts every test's
// log has (section banners, fault lines, the hand's stop, the abort, the
// summary, tables), and the reading of a section's lines back into facts.
// Each test's own grammar (catalogue/<test>.h and .cpp) renders and reads
// its lines with these.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"

namespace catalogue {

// ---- Rendering ----

// A piece of a test's log: the text written at one moment, and the facts of
// the run's record it holds, in order. The facts name no run and no
// sequence number, and events no time: the recorder stamps them.
struct Piece {
    std::string text;
    std::vector<results::Fact> facts;  // Measurement and Event only

    Piece& operator+=(Piece other);
};

// Printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "\n\n*****\n* <heading>\n* <time text>*****\n".
Piece Section(std::string_view heading, std::time_t at);
// The section of a test: "<title>, <cycles> cycles" as its heading.
Piece Banner(std::string_view title, int cycles, std::time_t at);

// A fault line of a check: "<motor> <fault words> in cycle <n> at <time text>",
// the event of `kind` for `motor`.
struct Fault {
    std::string motor;  // "F1".."F3", "Spread"
    std::string kind;   // the fault words
    int cycle = 0;
    std::time_t at = 0;
};
Piece FaultLine(const Fault& fault);

// The hand stopped the run: "\n<words> in cycle <n> at <time text>",
// results::kLinkLost or kHandNotResponding, an event of no motor.
Piece StopLine(std::string_view words, int cycle, std::time_t at);

// "Test aborted in cycle <cycle> of <cycles>." (the log's line and the
// screen's countdown message), and its line in the log: "\n\n" before it.
std::string AbortMessage(int cycle, int cycles);
Piece AbortLine(int cycle, int cycles);

// "\n\nSUMMARY:\nErrors: <n>\n".
inline constexpr std::string_view kSummaryHeading = "SUMMARY:";
Piece Summary(int errors);

// A table's header line: a tab before each column label.
template <class Columns>
std::string TableHeader(const Columns& columns) {
    std::string header;
    for (std::string_view column : columns) header += "\t" + std::string(column);
    return header;
}

// A measurement of the record as a fact of a piece.
results::Measurement Figure(std::string name, double value, const char* unit = nullptr,
                            std::optional<int> cycle = {}, std::optional<double> low = {},
                            std::optional<double> high = {});
// An event of the record as a fact of a piece.
results::Event Note(std::string_view kind, std::string_view text, std::optional<int> cycle = {},
                    std::string_view motor = {});

// ---- Reading ----

struct Line {
    std::string_view text;  // without its line end (and a carriage return before it)
    int number = 0;
    std::size_t begin = 0;  // byte offsets of the text in the file
    std::size_t end = 0;
};
std::vector<Line> SplitLines(std::string_view text);
bool Blank(std::string_view text);
// A line of the file as it may be shown in a message: printable, short, quoted.
std::string Shown(std::string_view text);
bool ParseNumber(std::string_view text, int* value);
bool ParseNumber(std::string_view text, double* value);
// Reads "<prefix><integer><suffix>" from `line`; false when it is not such a line.
bool ReadFigure(std::string_view line, std::string_view prefix, int* value,
                std::string_view suffix = {});

// Ends a read: the file is not a whole log.
struct Refusal {
    int line;
    std::string message;
};
[[noreturn]] void Refuse(int line, std::string message);

// A section banner: "*****", "* <title>[, <n> cycles]", "* <time text>",
// "*****" from line `i`. Refuses a broken one.
struct BannerLines {
    std::size_t index = 0;  // of its first "*****" line
    std::string title;
    std::optional<int> cycles;
    std::time_t time = 0;
    std::size_t bodyBegin = 0;  // line indices of the section's body
    std::size_t bodyEnd = 0;
};
inline constexpr std::string_view kBannerRule = "*****";
BannerLines ReadBanner(const std::vector<Line>& lines, std::size_t i);

// Where a read puts the facts it finds: the run being read.
class FactSink {
  public:
    virtual ~FactSink() = default;
    // A measurement (its verdict is the sink's to give).
    virtual void Measure(results::Measurement measurement) = 0;
    // An event of the log at `at`; it counts as one of the run's errors.
    virtual void Note(results::Event event, std::time_t at) = 0;
    // The hand stopped the run: an event, but no error of the hand's.
    virtual void Stop(results::Event event, std::time_t at) = 0;
    // A time the log shows for this run; the latest is taken as its end.
    virtual void Saw(std::time_t at) = 0;
    // The events noted so far that count as errors.
    virtual int Errors() const = 0;
};

// The non-blank lines of one section's body, read in order.
class Body {
  public:
    Body(const std::vector<Line>& lines, const BannerLines& banner, std::string_view test,
         int sectionLine);

    // The next non-blank line, or nullptr at the end of the section.
    const Line* Peek();
    bool AtEnd() { return Peek() == nullptr; }
    // The next line, which must be there: `expected` says what it should be.
    const Line& Take(std::string_view expected);
    // The next line, which must read `text`.
    void Expect(std::string_view text);
    // Nothing more may come in the section.
    void ExpectEnd();

    [[noreturn]] void BrokenOff(std::string_view expected);
    [[noreturn]] void Unexpected(const Line& line, std::string_view expected);

  private:
    const std::vector<Line>& lines_;
    std::size_t at_;
    std::size_t end_;
    std::string test_;
    int sectionLine_;
};

// How a run ended.
struct Finished {
    const char* outcome;
    int cyclesDone;
    int errors;
};
const char* OutcomeOf(bool aborted, int errors);
// A run the hand stopped in a cycle did the cycles before it, and ends as an
// error whatever its errors.
Finished StoppedIn(int cycle, int errors);

// A table: a header line of column labels after a tab, then one line per
// row label with a number under each column. Each cell of the first
// `measured` columns (all by default) becomes the measurement "<row>
// <column>". A cell may be followed by a tab.
void ReadTable(Body& body, FactSink& run, std::string_view header,
               std::initializer_list<std::string_view> rows, const char* unit, bool integers,
               std::size_t measured = SIZE_MAX);

// Fault lines of checks, as long as they come.
void ReadFaults(Body& body, FactSink& run);
// "Test aborted in cycle %d of %d." when it comes next: the cycle.
std::optional<int> ReadAbort(Body& body);
// The line of a run the hand stopped, when it comes next: its event (of no
// motor, no error) is given to `run`, and the cycle it names, from 1 to the
// `planned` cycles, is returned.
std::optional<int> ReadStop(Body& body, FactSink& run, int planned);
// "SUMMARY:", "Errors: <n>": the errors.
int ReadSummary(Body& body);

// What may end the cycles of an endurance test before their count: the
// technician's abort or the hand's stop.
struct EarlyEnd {
    std::optional<int> aborted;  // the cycle of each
    std::optional<int> stopped;
    bool Early() const { return aborted || stopped; }
};
EarlyEnd ReadEarlyEnd(Body& body, FactSink& run, int planned);
Finished FinishedAfter(const EarlyEnd& end, int planned, int errors);

// One run's text as a test's grammar reads it: the section its banner opens,
// the run's record, the banner's time and the cycles the run planned.
struct RunText {
    Body& body;
    FactSink& run;
    std::time_t at;
    int planned;
};

}  // namespace catalogue
