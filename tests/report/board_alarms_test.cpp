// The stations board's alarms in headless Chromium: serve over a real store
// file flags the bench whose first-pass yield lies behind the line's with
// its reason, and the bench whose latest values jump once that run is
// recorded while the page is open; the benches that keep to the line carry
// no flag, in the page and in /stations.json alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "alarm_line.h"
#include "devtools.h"
#include "serve_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Each row's station and the lines of its alarm cell.
constexpr const char* kFlags = R"js(
(() => {
  const rows = [...document.querySelectorAll('#stations tbody tr')];
  const flags = {};
  for (const row of rows)
    flags[row.dataset.station] = [...row.querySelectorAll('td.alarm div')].map(d => d.textContent);
  return { flags, alarmed: rows.filter(r => r.classList.contains('alarmed')).length };
})()
)js";

TEST(BoardAlarms, AStationOffTheLineIsFlaggedOnThePageWithItsReason) {
    const TempDir scratch("zhand-board-alarms");
    const fs::path& dir = scratch.path();
    const std::string db = (dir / "results.db").string();
    std::string error;
    auto store =
        results::SqliteStore::Open(db, results::SqliteStore::Mode::ReadWrite, 2000, &error);
    ASSERT_NE(store, nullptr) << error;
    AlarmLine line(*store);
    line.Write(false, true);  // bench-3 behind the line; no jump yet

    ServeProcess serve(db);
    ASSERT_GT(serve.Port(), 0) << serve.Said();
    Chromium browser;
    ASSERT_TRUE(browser.Start((dir / "profile").string(), &error)) << error;
    ASSERT_TRUE(browser.AttachPage(&error)) << error;
    for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"})
        ASSERT_TRUE(browser.Call(domain, json::object(), &error)) << error;
    const std::string url = "http://127.0.0.1:" + std::to_string(serve.Port()) + "/stations";
    ASSERT_TRUE(browser.Call("Page.navigate", {{"url", url}}, &error)) << error;
    ASSERT_TRUE(browser.WaitFor("Page.loadEventFired", &error)) << error;

    const auto flags = [&]() -> json {
        const auto got = browser.Call("Runtime.evaluate",
                                      {{"expression", kFlags}, {"returnByValue", true}}, &error);
        return got ? (*got)["result"].value("value", json()) : json();
    };
    // Waits until the page shows `alarmed` flagged rows.
    const auto await = [&](int alarmed) {
        json page;
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < giveUp) {
            page = flags();
            if (page.is_object() && page["flags"].size() == 3 && page["alarmed"] == alarmed) break;
            std::this_thread::sleep_for(100ms);
        }
        return page;
    };
    const auto has = [](const json& lines, const std::string& text) {
        for (const json& l : lines)
            if (l.get<std::string>().find(text) != std::string::npos) return true;
        return false;
    };

    json page = await(1);
    ASSERT_EQ(page["alarmed"], 1) << page.dump();
    EXPECT_TRUE(page["flags"]["bench-1"].empty()) << page.dump();
    EXPECT_TRUE(page["flags"]["bench-2"].empty()) << page.dump();
    EXPECT_TRUE(has(page["flags"]["bench-3"], "first-pass yield 25.0 %")) << page.dump();

    // bench-2's values jump while the page is open.
    line.Run("bench-2", "pass", {15260, 15262, 15261});
    page = await(2);
    ASSERT_EQ(page["alarmed"], 2) << page.dump();
    EXPECT_TRUE(page["flags"]["bench-1"].empty()) << page.dump();
    EXPECT_TRUE(has(page["flags"]["bench-2"], "F2 closed: rule 1")) << page.dump();
    EXPECT_TRUE(has(page["flags"]["bench-2"], "cycle 3")) << page.dump();

    // The board's JSON says the same.
    httplib::Client client = serve.Client();
    const auto got = client.Get("/stations.json");
    ASSERT_TRUE(got) << httplib::to_string(got.error());
    std::map<std::string, json> alarms;
    const json board = json::parse(got->body);
    for (const json& s : board["stations"]) alarms[s["station"]] = s["alarms"];
    EXPECT_EQ(alarms["bench-1"], json::array());
    EXPECT_EQ(alarms["bench-2"], json(page["flags"]["bench-2"]));
    EXPECT_EQ(alarms["bench-3"], json(page["flags"]["bench-3"]));

    for (const json& event : browser.Events()) {
        const std::string method = event["method"];
        if (method == "Runtime.exceptionThrown") ADD_FAILURE() << event.dump();
        if (method == "Log.entryAdded" && event["params"]["entry"]["level"] == "error")
            ADD_FAILURE() << event.dump();
    }
    store.reset();
    fs::remove_all(dir);
}

}  // namespace
