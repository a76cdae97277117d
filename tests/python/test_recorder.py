"""zhand.Recorder into a real SQLite store, read back with sqlite3 and by
zhand-report, as the station's runs are."""
import json
import os
import socket
import subprocess
import time
import urllib.request

import pytest

import zhand
from pg_server import PgServer
from store import events, measurements, runs

REPORT = os.environ.get("ZHAND_REPORT", "zhand-report")


@pytest.fixture
def store(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("ZHAND_RESULTS", raising=False)
    monkeypatch.setenv("ZHAND_STATION", "bench-py")
    return tmp_path / "results.db"


def test_run_with_measurements_events_progress_and_outcome(store):
    with zhand.Recorder() as recorder:
        assert recorder.store == "results.db" and recorder.problem == ""
        run = recorder.begin_run("Finger speeds", serial="HND123", operator="AB", cycles=3)
        assert run.outcome is None
        run.cycle(1)
        assert run.measure("F1 close time", 1.2, "s", low=0.5, high=2.0) == "pass"
        run.cycle(2)
        assert run.measure("F1 close time", 2.5, "s", high=2.0) == "fail"
        assert run.measure("F1 temperature", 31.0, "C") is None
        run.event("SLOW CLOSE", "F1 closed in 2.5 s", motor="F1")
        run.cycle(3)
        assert run.measure("F2 close time", 0.1, "s", low=0.5, cycle=7) == "fail"
        assert [m.name for m in run.failed] == ["F1 close time", "F2 close time"]
        assert str(run.failed[0]) == "F1 close time = 2.5 s (limits - .. 2.0)"
        assert run.end() == "fail"
        assert run.outcome == "fail"
    r = runs(store)["Finger speeds"]
    assert (r["serial"], r["operator"], r["station"], r["software"]) == (
        "HND123", "AB", "bench-py", "zhand-python " + zhand.__version__)
    assert (r["outcome"], r["cycles_planned"], r["cycles_done"], r["errors"]) == ("fail", 3, 3, 2)
    assert r["ended"] >= r["started"]
    got = [(m["name"], m["value"], m["unit"], m["low"], m["high"], m["outcome"], m["cycle"])
           for m in measurements(store, "Finger speeds")]
    assert got == [
        ("F1 close time", 1.2, "s", 0.5, 2.0, "pass", 1),
        ("F1 close time", 2.5, "s", None, 2.0, "fail", 2),
        ("F1 temperature", 31.0, "C", None, None, None, 2),
        ("F2 close time", 0.1, "s", 0.5, None, "fail", 7),
    ]
    (e,) = events(store, "Finger speeds")
    assert (e["kind"], e["text"], e["motor"], e["cycle"], e["seq"]) == (
        "SLOW CLOSE", "F1 closed in 2.5 s", "F1", 2, 4)


def test_progress_is_seen_while_the_run_is_open(store):
    with zhand.Recorder() as recorder:
        run = recorder.begin_run("Endurance", serial="HND9", cycles=5)
        run.cycle(3)
        recorder.flush()
        r = runs(store)["Endurance"]
        assert (r["outcome"], r["cycles_done"]) == ("running", 2)
        run.end("aborted")
    assert runs(store)["Endurance"]["cycles_done"] == 2  # cycle 3 was not finished


# How a run ends: (what happens, outcome stored).
ENDINGS = [
    (lambda run: run.end(), "pass"),
    (lambda run: run.end("error"), "error"),
    (lambda run: None, "aborted"),  # still open when the recorder closes
]


@pytest.mark.parametrize("ending,outcome", ENDINGS)
def test_endings(store, ending, outcome):
    with zhand.Recorder() as recorder:
        ending(recorder.begin_run("T"))
    assert runs(store)["T"]["outcome"] == outcome


@pytest.mark.parametrize("raised,outcome", [(RuntimeError, "error"), (KeyboardInterrupt, "aborted")])
def test_run_as_context_manager(store, raised, outcome):
    with zhand.Recorder() as recorder:
        with pytest.raises(raised):
            with recorder.begin_run("T") as run:
                run.measure("x", 1.0)
                raise raised()
        with recorder.begin_run("U") as run:
            run.measure("x", 1.0, low=2)
    assert runs(store)["T"]["outcome"] == outcome
    assert runs(store)["U"]["outcome"] == "fail"


def test_misuse_is_refused_and_records_nothing_wrong(store):
    recorder = zhand.Recorder()
    first = recorder.begin_run("First")
    second = recorder.begin_run("Second")  # the first ends as error, as at the station
    assert first.outcome == "error"
    with pytest.raises(ValueError, match="has ended"):
        first.measure("late", 1.0)
    with pytest.raises(ValueError, match="outcome must be"):
        second.end("great")
    second.end()
    recorder.close()
    with pytest.raises(ValueError, match="closed"):
        recorder.begin_run("Third")
    assert {t: r["outcome"] for t, r in runs(store).items()} == {"First": "error", "Second": "pass"}


def test_environment_and_arguments_name_the_store(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("ZHAND_RESULTS", str(tmp_path / "env.db"))
    monkeypatch.setenv("ZHAND_STATION", "from-env")
    with zhand.Recorder() as recorder:
        recorder.begin_run("A").end()
    with zhand.Recorder(results=str(tmp_path / "arg.db"), station="from-arg") as recorder:
        recorder.begin_run("B").end()
    monkeypatch.setenv("ZHAND_RESULTS", "off")
    with zhand.Recorder() as recorder:
        assert not recorder.enabled
        recorder.begin_run("C").end()
    assert runs(tmp_path / "env.db")["A"]["station"] == "from-env"
    assert runs(tmp_path / "arg.db")["B"]["station"] == "from-arg"
    assert not (tmp_path / "results.db").exists()


def test_unusable_store_sets_facts_aside_and_loads_them_later(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    target = tmp_path / "results.db"
    target.mkdir()  # a directory where the store should be
    with zhand.Recorder(results=str(target)) as recorder:
        assert recorder.problem != ""
        run = recorder.begin_run("Aside", serial="HND1")
        run.measure("m", 3.0, "mm", low=1, high=2)
        run.end()
    unsaved = tmp_path / "results-unsaved.jsonl"
    facts = [json.loads(line) for line in unsaved.read_text().splitlines()]
    assert [f["type"] for f in facts] == ["run", "measurement", "progress", "end"]
    target.rmdir()
    with zhand.Recorder(results=str(target)) as recorder:
        assert recorder.problem == ""
    assert not unsaved.exists()
    assert runs(target)["Aside"]["outcome"] == "fail"
    assert measurements(target, "Aside")[0]["outcome"] == "fail"


def test_runs_appear_in_zhand_report_export_and_summary(store):
    with zhand.Recorder() as recorder:
        run = recorder.begin_run("Finger speeds", serial="HND7", cycles=1)
        run.cycle(1)
        run.measure("F1 close time", 1.0, "s", low=0.5, high=1.5)
        run.end()
    out = subprocess.run([REPORT, "export", "--results", str(store)], check=True,
                         capture_output=True, text=True).stdout
    (exported,) = [json.loads(line) for line in out.splitlines()]
    assert exported["test"] == "Finger speeds" and exported["outcome"] == "pass"
    assert exported["measurements"][0]["name"] == "F1 close time"
    summary = subprocess.run([REPORT, "summary", "--results", str(store)], check=True,
                             capture_output=True, text=True).stdout
    assert "Finger speeds" in summary


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_open_run_is_on_serve_board(store):
    with zhand.Recorder() as recorder:
        run = recorder.begin_run("Finger speeds", serial="HND8", cycles=5)
        run.cycle(2)
        run.event("SLOW CLOSE", "F2 slow", motor="F2")
        recorder.flush()
        port = free_port()
        serve = subprocess.Popen([REPORT, "serve", "--listen", f"127.0.0.1:{port}",
                                  "--results", str(store)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            board = None
            deadline = time.monotonic() + 20
            while board is None and time.monotonic() < deadline:
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/stations.json") as r:
                        board = json.load(r)
                except OSError:
                    time.sleep(0.1)
        finally:
            serve.terminate()
            serve.wait(10)
        run.end()
    assert board is not None, "serve never answered"
    (station,) = board if isinstance(board, list) else board["stations"]
    assert station["station"] == "bench-py" and station["test"] == "Finger speeds"
    assert station["serial"] == "HND8" and station["outcome"] == "running"
    assert (station["cycle"], station["cycles"]) == (2, 5)
    assert json.dumps(station).count("F2 slow") == 1


@pytest.fixture
def server():
    pg = PgServer()
    assert pg.running, "the test's PostgreSQL server did not start"
    yield pg
    pg.close()


def set_up_line(server, station, password):
    """The server as its owner sets it up: init, and the station's login."""
    owner = server.uri()
    subprocess.run([REPORT, "server", "init", "--results", owner], env=server.owner_env(),
                   check=True, capture_output=True, text=True)
    subprocess.run([REPORT, "server", "add-station", station, "--results", owner],
                   env=server.owner_env(), input=password + "\n", check=True,
                   capture_output=True, text=True)


def test_runs_ship_to_a_server_from_the_local_file(store, server, tmp_path, monkeypatch):
    set_up_line(server, "bench-py", "station-Pa55")
    monkeypatch.setenv("PGPASSWORD", "station-Pa55")  # libpq's own place for it
    local = tmp_path / "local.db"
    with zhand.Recorder(results=server.uri("bench-py"), local=str(local)) as recorder:
        assert recorder.shipping and recorder.store == str(local)
        run = recorder.begin_run("Shipped", serial="HND5", cycles=1)
        run.cycle(1)
        run.measure("F1 Clse time", 0.9, "s", low=0.8, high=1.2)
        run.end()
        assert recorder.wait_for_shipping(30)
    assert runs(local)["Shipped"]["outcome"] == "pass"
    assert server.query("SELECT r.station, r.test, r.outcome, m.name, m.outcome FROM runs r"
                        " JOIN measurements m ON m.run_id = r.id") == [
        ["bench-py", "Shipped", "pass", "F1 Clse time", "pass"]]
    assert not store.exists()  # the server's facts went through local.db only


def test_unreachable_server_is_said_without_its_password(store, tmp_path):
    uri = f"postgresql://zhand:s3cr3t-Pa55@127.0.0.1:{free_port()}/postgres"
    with zhand.Recorder(results=uri, local=str(tmp_path / "local.db")) as recorder:
        recorder.begin_run("Offline").end()
        assert not recorder.wait_for_shipping(1)
        deadline = time.monotonic() + 10
        while recorder.problem == "" and time.monotonic() < deadline:
            time.sleep(0.05)
        assert recorder.problem != "" and "s3cr3t" not in recorder.problem
    assert runs(tmp_path / "local.db")["Offline"]["outcome"] == "pass"
