// Parameter Check's log: after the banner, a line for each difference
// between the defaults file and the hand, ended by the technician's word,
// the lines about the defaults file and the hand's lists, the hand's stop if
// it came, and the summary. Its passes follow one another without a mark
// between them: the pass of a line is known only when there is one.
#include "record_names.h"
#include "test_logs.h"

namespace catalogue {

namespace {

// The technician's word as the record keeps it, the line's end in the log,
// and the errors it leaves.
struct Answer {
    const char* kind;
    std::string_view ending;
    int errors;
};
constexpr Answer kAnswers[] = {
    {results::kFixed, " -Fixed.\n", 0},
    {results::kNotFixed, " -User chose not to fix\n", 1},
    {results::kCannotFix, " -Can not fix!\n", 1},
};

const Answer& AnswerOf(const char* kind) {
    for (const Answer& answer : kAnswers)
        if (std::string_view(answer.kind) == kind) return answer;
    return kAnswers[1];
}

constexpr std::string_view kNoDefaults = "Could not open preferences file!";
constexpr std::string_view kInstalledDefaults = "No Defaults.dat here: using ";
constexpr std::string_view kBadRecordLine = "Defaults.dat: bad record at line ";

// A line of the log that is also an event of `kind`.
Piece EventLine(std::string text, const char* kind, int pass) {
    Piece piece{std::move(text), {}};
    std::string_view line = piece.text;
    if (line.ends_with('\n')) line.remove_suffix(1);
    piece.facts.emplace_back(Note(kind, line, pass));
    return piece;
}

// "Parameter '<name>' not found in hand!", "Parameter '<name>' has no
// values in hand!", "Defaults.dat: bad record at line <n>" or "The <name>
// parameter for M<m> is <v>, but should be <e>. -<outcome>".
bool ReadParameterLine(const Line& line, FactSink& run, std::time_t at, std::optional<int> pass) {
    const std::string_view text = line.text;
    static constexpr std::pair<std::string_view, const char*> kListLines[] = {
        {"' not found in hand!", results::kNotFoundInHand},
        {"' has no values in hand!", results::kNoValuesInHand},
    };
    for (const auto& [ending, kind] : kListLines) {
        if (text.starts_with("Parameter '") && text.ends_with(ending) &&
            text.size() > 11 + ending.size()) {
            run.Note(Note(kind, text, pass), at);
            return true;
        }
    }
    int badLine = 0;
    if (ReadFigure(text, kBadRecordLine, &badLine)) {
        run.Note(Note(results::kBadRecord, text, pass), at);
        return true;
    }
    if (!text.starts_with("The ")) return false;
    for (const Answer& answer : kAnswers) {
        // The difference's full stop, then the word without the line end.
        const std::string ending =
            "." + std::string(answer.ending.substr(0, answer.ending.size() - 1));
        if (!text.ends_with(ending)) continue;
        std::string_view rest = text.substr(4, text.size() - 4 - ending.size());
        const std::size_t forMotor = rest.rfind(" parameter for M");
        if (forMotor == std::string_view::npos || forMotor == 0) return false;
        const std::string name(rest.substr(0, forMotor));
        rest.remove_prefix(forMotor + 16);
        const std::size_t is = rest.find(" is ");
        const std::size_t should = rest.find(", but should be ");
        int motor = 0, value = 0, expected = 0;
        if (is == std::string_view::npos || should == std::string_view::npos || should < is ||
            !ParseNumber(rest.substr(0, is), &motor) || motor < 1 || motor > 4 ||
            !ParseNumber(rest.substr(is + 4, should - is - 4), &value) ||
            !ParseNumber(rest.substr(should + 16), &expected))
            return false;
        run.Measure(Figure("M" + std::to_string(motor) + " " + name, value, nullptr, pass, expected,
                           expected));
        run.Note(Note(answer.kind, text, pass, results::MotorName(motor)), at);
        return true;
    }
    return false;
}

}  // namespace

Piece ParameterDifference(const std::string& name, int motor, int value, int expected, int pass) {
    return {
        Format("The %s parameter for M%d is %d, but should be %d.", name.c_str(), motor, value,
               expected),
        {Figure(Format("M%d %s", motor, name.c_str()), value, nullptr, pass, expected, expected)}};
}

Piece ParameterAnswer(const std::string& difference, const char* kind, int motor, int pass) {
    const Answer& answer = AnswerOf(kind);
    std::string line = difference + std::string(answer.ending);
    line.pop_back();  // the line end
    return {std::string(answer.ending), {Note(answer.kind, line, pass, results::MotorName(motor))}};
}

int AnswerErrors(const char* kind) {
    return AnswerOf(kind).errors;
}

Piece ParameterNotFound(const std::string& name, int pass) {
    return EventLine("Parameter '" + name + "' not found in hand!\n", results::kNotFoundInHand,
                     pass);
}

Piece ParameterWithoutValues(const std::string& name, int pass) {
    return EventLine("Parameter '" + name + "' has no values in hand!\n", results::kNoValuesInHand,
                     pass);
}

Piece BadDefaultsRecord(int line, int pass) {
    return EventLine(std::string(kBadRecordLine) + std::to_string(line) + "\n", results::kBadRecord,
                     pass);
}

Piece NoDefaultsFile(int pass) {
    return EventLine(std::string(kNoDefaults) + "\n", results::kNoDefaultsFile, pass);
}

Piece InstalledDefaultsLine(const std::string& path) {
    return {std::string(kInstalledDefaults) + path + "\n", {}};
}

Finished ReadParameterCheck(RunText& text) {
    Body& body = text.body;
    const std::optional<int> pass = text.planned == 1 ? std::optional<int>(1) : std::nullopt;
    while (const Line* line = body.Peek()) {
        if (const std::optional<int> stopped = ReadStop(body, text.run, text.planned))
            return StoppedIn(*stopped, ReadSummary(body));
        if (line->text == kSummaryHeading) {
            const int errors = ReadSummary(body);
            return {OutcomeOf(false, errors), text.planned, errors};
        }
        body.Take("");
        if (line->text.starts_with(kInstalledDefaults)) continue;
        if (line->text == kNoDefaults) {
            text.run.Note(Note(results::kNoDefaultsFile, line->text, pass), text.at);
            return {results::kError, 0, 0};
        }
        if (!ReadParameterLine(*line, text.run, text.at, pass))
            body.Unexpected(*line, "a parameter difference, the hand's stop or \"SUMMARY:\"");
    }
    body.BrokenOff("\"SUMMARY:\"");
}

}  // namespace catalogue
