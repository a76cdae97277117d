#include "log_parser.h"

#include <deque>

#include "fingerprint.h"
#include "grammar.h"
#include "name_uuid.h"
#include "test_logs.h"
#include "tests.h"
#include "time_text.h"

namespace report {

namespace {

using catalogue::BannerLines;
using catalogue::Body;
using catalogue::Finished;
using catalogue::Line;
using catalogue::Refusal;
using catalogue::Refuse;
using catalogue::Shown;
using results::Event;
using results::Measurement;

// One run being read: its facts in log order, numbered as the station does.
class RunBuilder final : public catalogue::FactSink {
  public:
    RunBuilder(const LogSource& source, std::string test, int cycles, std::time_t started,
               int firstLine) {
        run_.start.station = kImportedStation;
        run_.start.serial = source.serial;
        run_.start.operatorInitials = source.operatorInitials;
        run_.start.test = std::move(test);
        run_.start.cyclesPlanned = cycles;
        run_.start.started = IsoUtc(started);
        run_.start.logFile = source.fileName;
        run_.firstLine = firstLine;
        last_ = started;
    }

    void Measure(Measurement m) override {
        m.seq = ++seq_;
        m.outcome = results::Verdict(m.value, m.low, m.high);
        run_.facts.push_back(std::move(m));
    }

    void Note(Event e, std::time_t at) override {
        Add(std::move(e), at);
        ++errors_;
    }

    void Stop(Event e, std::time_t at) override { Add(std::move(e), at); }

    // A time the log shows for this run; the latest is taken as its end.
    void Saw(std::time_t at) override {
        if (at > last_) last_ = at;
    }

    // The events noted so far that count as errors: the errors of a test
    // whose log gives no count of them.
    int Errors() const override { return errors_; }

    ImportedRun Finish(const char* outcome, int cyclesDone, int errors, std::string_view bytes,
                       std::size_t offset) {
        // Trailing line ends belong to whatever is appended next, not to the run.
        while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
            bytes.remove_suffix(1);
        std::string name = run_.start.logFile;
        name += '\0';
        name += std::to_string(offset);
        name += '\0';
        name.append(bytes);
        run_.start.uuid = ImportedRunUuid(name);
        for (results::Fact& fact : run_.facts) {
            std::visit(
                [&](auto& f) {
                    if constexpr (!std::is_same_v<std::decay_t<decltype(f)>, results::RunStart>)
                        f.run = run_.start.uuid;
                },
                fact);
        }
        run_.end.run = run_.start.uuid;
        run_.end.ended = IsoUtc(last_);
        run_.end.outcome = outcome;
        run_.end.cyclesDone = cyclesDone;
        run_.end.errors = errors;
        return std::move(run_);
    }

  private:
    void Add(Event e, std::time_t at) {
        e.seq = ++seq_;
        e.at = IsoUtc(at);
        run_.facts.push_back(std::move(e));
        Saw(at);
    }

    ImportedRun run_;
    int seq_ = 0;
    int errors_ = 0;
    std::time_t last_ = 0;
};

class Parser {
  public:
    Parser(std::string_view text, const LogSource& source)
        : text_(text), source_(source), lines_(catalogue::SplitLines(text)) {}

    std::vector<ImportedRun> Parse() {
        FindBanners();
        for (std::size_t b = 0; b < banners_.size();) b = ReadRun(b);
        // Only the finger speeds table ends the file without a line end (its
        // rows end with a tab); any other last line without one broke off.
        if (!text_.empty() && text_.back() != '\n') {
            const Line& last = lines_.back();
            if (last.text.empty() || last.text.back() != '\t')
                Refuse(last.number, "the file breaks off in the middle of its last line");
        }
        return std::move(runs_);
    }

  private:
    void FindBanners() {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].text != catalogue::kBannerRule) continue;
            BannerLines banner = catalogue::ReadBanner(lines_, i);
            if (!banners_.empty()) banners_.back().bodyEnd = i;
            banners_.push_back(std::move(banner));
            i += 3;
        }
        if (banners_.empty()) {
            Refuse(lines_.empty() ? 1 : lines_.front().number,
                   "not a test log: no section banner (\"*****\")");
        }
        banners_.back().bodyEnd = lines_.size();
        for (std::size_t i = 0; i < banners_.front().index; ++i)
            if (!catalogue::Blank(lines_[i].text))
                Refuse(lines_[i].number,
                       "not a test log: " + Shown(lines_[i].text) + " before the first section");
    }

    int LineOf(const BannerLines& banner) const { return lines_[banner.index].number; }

    std::string_view Bytes(std::size_t firstBanner, std::size_t lastBanner) const {
        const std::size_t begin = lines_[banners_[firstBanner].index].begin;
        const BannerLines& last = banners_[lastBanner];
        const std::size_t end =
            last.bodyEnd < lines_.size() ? lines_[last.bodyEnd].begin : text_.size();
        return text_.substr(begin, end - begin);
    }

    // Reads the run that starts with banner b; returns the next banner's index.
    std::size_t ReadRun(std::size_t b) {
        const BannerLines& banner = banners_[b];
        using catalogue::kEncoderSection;
        using catalogue::kSpeedsSection;
        using catalogue::kSpreadVelocitySection;
        if (banner.title == kSpreadVelocitySection && !banner.cycles) return ReadFingerprint(b);
        if ((banner.title == kEncoderSection || banner.title == kSpeedsSection) && !banner.cycles) {
            // Also what follows a Fingerprint the hand stopped before it.
            Refuse(lines_[banner.index + 1].number,
                   "a Fingerprint section " + Shown(banner.title) + " without the " +
                       std::string(kSpreadVelocitySection) + " section that begins its run");
        }
        const catalogue::TestInfo* test = catalogue::TestTitled(banner.title);
        const catalogue::SectionReader reader =
            test != nullptr ? catalogue::ReaderOf(*test) : nullptr;
        if (reader == nullptr)
            Refuse(lines_[banner.index + 1].number,
                   "a section of an unknown test: " + Shown(banner.title));
        if (!banner.cycles)
            Refuse(lines_[banner.index + 1].number,
                   "the " + banner.title + " banner names no cycle count");
        const int planned = catalogue::PlannedCycles(*test, *banner.cycles);
        RunBuilder run(source_, std::string(test->name), planned, banner.time, LineOf(banner));
        Body body(lines_, banner, test->name, LineOf(banner));
        catalogue::RunText text{body, run, banner.time, planned};
        const Finished finished = reader(text);
        body.ExpectEnd();
        runs_.push_back(run.Finish(finished.outcome, finished.cyclesDone, finished.errors,
                                   Bytes(b, b), lines_[banner.index].begin));
        return b + 1;
    }

    // The three sections of one Fingerprint run, from banner b.
    std::size_t ReadFingerprint(std::size_t b) {
        const BannerLines& first = banners_[b];
        RunBuilder run(source_, std::string(catalogue::kFingerprint.name), 1, first.time,
                       LineOf(first));
        Body body(lines_, first, catalogue::kSpreadVelocitySection, LineOf(first));
        catalogue::RunText text{body, run, first.time, 1};
        std::size_t k = 0;
        std::deque<Body> bodies;  // stay where they are while more are added
        catalogue::FingerprintText sections{
            text, [&](std::string_view title) -> Body& {
                const BannerLines& banner = NextFingerprintSection(b, ++k, title);
                run.Saw(banner.time);
                return bodies.emplace_back(lines_, banner, title, LineOf(banner));
            }};
        int taken = 1;
        const Finished finished = catalogue::ReadFingerprint(sections, &taken);
        const std::size_t last = b + static_cast<std::size_t>(taken) - 1;
        runs_.push_back(run.Finish(finished.outcome, finished.cyclesDone, finished.errors,
                                   Bytes(b, last), lines_[first.index].begin));
        return last + 1;
    }

    const BannerLines& NextFingerprintSection(std::size_t b, std::size_t k,
                                              std::string_view title) {
        const BannerLines& first = banners_[b];
        if (b + k >= banners_.size()) {
            Refuse(lines_.back().number,
                   "the file breaks off in the Fingerprint run begun on line " +
                       std::to_string(LineOf(first)) + " (expected its " + std::string(title) +
                       " section)");
        }
        const BannerLines& next = banners_[b + k];
        if (next.title != title || next.cycles) {
            Refuse(lines_[next.index + 1].number,
                   "the Fingerprint run begun on line " + std::to_string(LineOf(first)) +
                       " goes on with " + Shown(next.title) + " instead of its " +
                       std::string(title) + " section");
        }
        return next;
    }

    std::string_view text_;
    const LogSource& source_;
    std::vector<Line> lines_;
    std::vector<BannerLines> banners_;
    std::vector<ImportedRun> runs_;
};

}  // namespace

ParsedLog ParseLog(std::string_view text, const LogSource& source) {
    ParsedLog parsed;
    try {
        parsed.runs = Parser(text, source).Parse();
    } catch (const Refusal& refusal) {
        parsed.runs.clear();
        parsed.error = LogError{refusal.line, refusal.message};
    }
    return parsed;
}

std::vector<results::Fact> EntriesOf(const ImportedRun& run) {
    std::vector<results::Fact> entries;
    entries.reserve(run.facts.size() + 2);
    entries.emplace_back(run.start);
    entries.insert(entries.end(), run.facts.begin(), run.facts.end());
    entries.emplace_back(run.end);
    return entries;
}

}  // namespace report
