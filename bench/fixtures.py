"""The working directories the service runs in: a database of 10 or 1000
activities and 100 completions, in each journal mode, with a front end of
the sizes the scenarios name; and what a run reads back from such a file."""

import sqlite3
import subprocess
from pathlib import Path

from scenarios import JOURNAL_MODES, JOURNALS
from shared import BUILD, ROOT, BenchError


def make_frontend(directory: Path) -> None:
    """A front end of the sizes the scenarios name: a 2 KB index.html that is
    a real template, and a 10 KB app.js."""
    directory.mkdir(parents=True)
    rows = "".join(f'      <li class="activity" data-id="{i}">Activity {i}</li>\n' for i in range(1, 33))
    page = ("<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
            "  <title>{{ \"tally\" }}</title>\n  <script src=\"/frontend/app.js\" defer></script>\n"
            "</head>\n<body>\n  <main>\n    <ul>\n" + rows + "    </ul>\n  </main>\n</body>\n</html>\n")
    page = page.replace("</main>", "<p>" + "x" * max(0, 2048 - len(page) - 7) + "</p></main>", 1)
    (directory / "index.html").write_text(page)
    lines = []
    size = 0
    i = 0
    while size < 10 * 1024:
        line = f"function activity{i}(points) {{ return {{ id: {i}, points: points + {i} }}; }}\n"
        lines.append(line)
        size += len(line)
        i += 1
    (directory / "app.js").write_text("".join(lines)[: 10 * 1024])


FIXTURE_ACTIVITIES = {"tasks-10": 10, "tasks-1000": 1000}


def fixture_activities(count: int) -> list[tuple[str, int]]:
    """The rows (name, points) of a fixture's catalogue, on either store."""
    return [(f"Activity {i}", i % 20 + 1) for i in range(1, count + 1)]


def fixture_history() -> list[tuple[int, int, str, int]]:
    """The 100 completions (uid, taskid, time, pointsGained) of every fixture."""
    return [(1, i % 10 + 1, f"2026-12-{i % 28 + 1:02d}T08:{i % 60:02d}:00Z", i % 20 + 1)
            for i in range(100)]


def make_database(path: Path, activities: int, password_hash: str, journal: str) -> None:
    path.parent.mkdir(parents=True)
    db = sqlite3.connect(path)
    db.execute(f"PRAGMA journal_mode={JOURNAL_MODES[journal]}")
    db.executescript((ROOT / "database" / "schema.sql").read_text())
    db.execute("INSERT INTO users (id, name, password, role) VALUES (1, 'bench', ?, 'admin')",
               (password_hash,))
    db.executemany("INSERT INTO activities (name, points) VALUES (?, ?)",
                   fixture_activities(activities))
    db.executemany("INSERT INTO history VALUES (?, ?, ?, ?)", fixture_history())
    db.commit()
    db.close()
    expect_journal_mode(path, journal)


def journal_mode_of(path: Path) -> str:
    """The journal mode the file holds; asking for it changes nothing."""
    db = sqlite3.connect(path)
    try:
        return db.execute("PRAGMA journal_mode").fetchone()[0]
    finally:
        db.close()


def row_count(path: Path, table: str) -> int:
    db = sqlite3.connect(path)
    try:
        return db.execute(f"SELECT count(*) FROM {table}").fetchone()[0]
    finally:
        db.close()


def expect_journal_mode(path: Path, journal: str) -> None:
    found = journal_mode_of(path)
    if found != JOURNAL_MODES[journal]:
        raise BenchError(f"{path} holds journal mode {found}, expected {JOURNAL_MODES[journal]}")


def bench_password_hash() -> str:
    return subprocess.run([str(BUILD / "tally-passwd")], input="bench-password\n",
                          capture_output=True, text=True, check=True).stdout.strip()


def make_fixtures(work: Path, password_hash: str) -> dict[str, Path]:
    """A working directory for the service per fixture and journal mode,
    keyed "<fixture>/<journal>", and one with the front end alone, keyed
    "frontend", for the service on PostgreSQL: without a database file, a
    service that took no notice of TALLY_DATABASE_URL fails at once."""
    fixtures = {}
    for name, activities in FIXTURE_ACTIVITIES.items():
        for journal in JOURNALS:
            directory = work / "fixtures" / name / journal
            make_database(directory / "database" / "data.db", activities, password_hash, journal)
            make_frontend(directory / "frontend")
            fixtures[f"{name}/{journal}"] = directory
    make_frontend(work / "fixtures" / "frontend" / "frontend")
    fixtures["frontend"] = work / "fixtures" / "frontend"
    return fixtures
