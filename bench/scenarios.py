"""What the benchmark measures: each scenario's request, fixture, store and
targets; the commit rates the insert scenarios are held against; the nginx
references; and the choice --only makes among them."""

from __future__ import annotations

import dataclasses

from shared import BenchError

# The journal modes a database scenario runs on, each on a fixture of its
# own, and the journal_mode each fixture file holds. The service never sets
# the mode, so the file's own is the one it runs with.
JOURNAL_MODES = {"wal": "wal", "rollback": "delete"}
JOURNALS = tuple(JOURNAL_MODES)


@dataclasses.dataclass(frozen=True)
class Scenario:
    name: str
    fixture: str  # "tasks-10" or "tasks-1000"
    path: str
    method: str = "GET"
    body: str = ""
    status: int = 200  # the status every answer must have
    client: str = ""  # the client address it poses as, sent as X-Forwarded-For
    connections: int = 0  # wrk's connections; 0 for --connections
    journal: str = "wal"  # the journal mode of the fixture's database
    reference: str = ""  # the scenario or commit rate its req/s are taken against
    least_ratio: float = 0  # the target for that ratio, when there is one
    most_p99_ms: float = 0  # the target for its p99 latency, when there is one
    # The table each request adds a row to. wrk counts only answers of 400
    # or more as failures, and a failed insert can answer otherwise, so the
    # rows the file gained are counted against the answers.
    inserts_into: str = ""
    # The target for its processor time per request over the base build's,
    # measured side by side; 0 when it is not compared with the base build.
    most_cpu_ratio_to_base: float = 0
    # The scenario whose median latency its own is compared with, and the
    # bounds that ratio must stay within.
    latency_reference: str = ""
    latency_bounds: tuple[float, float] = (0, 0)
    # Another scenario that loads the same service while this one is
    # measured: it starts first and runs until this one is done.
    alongside: Scenario | None = None
    # The tally processes on the PostgreSQL server; 0 for one process on the
    # SQLite file. Balanced, they are on hosts of their own behind nginx.
    postgres_processes: int = 0
    balanced: bool = False
    # The target for its processor time per request over its reference's,
    # when that is another scenario of tally's; 0 for none.
    most_cpu_ratio_to_reference: float = 0
    # A burst: its many clients meet a fresh service without warm-up, so
    # that the pool has nothing open yet; wrk's script counts every answer
    # whose status is not the scenario's, and no request may fail.
    burst: bool = False

    @property
    def fixture_key(self) -> str:
        """The working directory it copies: the SQLite file's journal mode,
        or the front end alone, since the rows are on the server."""
        return "frontend" if self.postgres_processes else f"{self.fixture}/{self.journal}"

    @property
    def family(self) -> str:
        """The name without the store: what picks it on every store."""
        return self.name.split("/")[0]

    @property
    def store(self) -> str:
        """wal, rollback, postgres, postgres-x1 or postgres-x3: what picks it on every
        scenario that has it."""
        return self.name.partition("/")[2]


@dataclasses.dataclass(frozen=True)
class CommitRate:
    """One connection's autocommit inserts into a table of a fixture, one
    after another, with the service's connection settings: what the file
    allows a single writer, which the insert scenarios are held against."""
    table: str
    journal: str

    @property
    def name(self) -> str:
        return f"commit-{self.table}/{self.journal}"


COMMIT_RATES = {c.name: c for c in (CommitRate(table, journal)
                                    for table in ("activities", "history") for journal in JOURNALS)}
COMMIT_RATE_SECONDS = 3

# The insert scenarios' targets, by journal mode: the least ratio of their
# req/s to the file's own commit rate, and the most p99 latency (ms).
COMMIT_RATE_TARGETS = {"wal": (0.5, 40), "rollback": (0.8, 150)}


def on_each_journal(scenario: Scenario, commits_into: str = "") -> list[Scenario]:
    """The scenario on the fixture of each journal mode, named
    <name>/<journal>. One that inserts into a table (`commits_into`) is held
    against that table's commit rate on the same journal mode."""
    variants = []
    for journal in JOURNALS:
        targets = {}
        if commits_into:
            least_ratio, most_p99_ms = COMMIT_RATE_TARGETS[journal]
            targets = {"inserts_into": commits_into,
                       "reference": CommitRate(commits_into, journal).name,
                       "least_ratio": least_ratio, "most_p99_ms": most_p99_ms}
        variants.append(dataclasses.replace(scenario, name=f"{scenario.name}/{journal}",
                                            journal=journal, **targets))
    return variants


# The PostgreSQL variants of a scenario, by their processes: one process,
# then one and three on hosts of their own behind nginx with
# deploy/nginx-upstream.conf. Three are held to the throughput of one; one
# behind nginx shows apart what nginx's hop costs and what the other two
# processes bring.
POSTGRES_STORES = {"postgres": 1, "postgres-x1": 1, "postgres-x3": 3}
ONE_PROCESS, ONE_BALANCED, BALANCED = POSTGRES_STORES


def on_postgres(scenario: Scenario, store: str, **targets) -> Scenario:
    """The scenario on PostgreSQL (`store` of POSTGRES_STORES), named
    <name>/<store>, with `targets` in place of those it has on the file."""
    no_file_targets = {"reference": "", "least_ratio": 0, "most_cpu_ratio_to_base": 0}
    return dataclasses.replace(scenario, name=f"{scenario.name}/{store}",
                               postgres_processes=POSTGRES_STORES[store],
                               balanced=store != ONE_PROCESS,
                               **{**no_file_targets, **targets})


def on_each_store(scenario: Scenario, commits_into: str = "", **postgres_targets) -> list[Scenario]:
    """The scenario on each journal mode of the SQLite file, and on the
    PostgreSQL server as <name>/postgres, <name>/postgres-x1 and
    <name>/postgres-x3. One process is held to `postgres_targets`, its ratios
    taken against the WAL file's run of the scenario; three processes behind
    nginx must get at least the throughput of one."""
    if postgres_targets:
        postgres_targets["reference"] = f"{scenario.name}/wal"
    return [*on_each_journal(scenario, commits_into),
            on_postgres(scenario, ONE_PROCESS, inserts_into=commits_into, **postgres_targets),
            on_postgres(scenario, ONE_BALANCED, inserts_into=commits_into),
            on_postgres(scenario, BALANCED, inserts_into=commits_into,
                        reference=f"{scenario.name}/{ONE_PROCESS}", least_ratio=1.0)]


REFERENCES = [
    Scenario("nginx-fixed-404", "", "/bench/unmatched", status=404),
    Scenario("nginx-static-js", "", "/frontend/app.js"),
]

LOGIN_OK = '{"name":"bench","password":"bench-password"}'
LOGIN_WRONG = '{"name":"bench","password":"not-the-bench-password"}'
LOGIN_UNKNOWN = '{"name":"nobody-has-this-name","password":"bench-password"}'

# Many connections of wrong passwords from one address, beside which the
# logins of another address are measured.
WRONG_PASSWORD_FLOOD = Scenario("login-flood", "tasks-10", "/login", "POST", LOGIN_WRONG,
                                status=404, client="10.0.0.1")

# One connection of wrong passwords, measured beside an unknown name's.
WRONG_PASSWORD_BESIDE = Scenario("login-wrong", "tasks-10", "/login", "POST", LOGIN_WRONG,
                                 status=404, client="10.0.0.3", connections=1)

SCENARIOS = [
    Scenario("unmatched", "tasks-10", "/bench/unmatched", status=404,
             reference="nginx-fixed-404", least_ratio=0.5),
    *on_each_store(Scenario("getTasks-10", "tasks-10", "/getTasks", reference="nginx-fixed-404",
                            least_ratio=0.25, most_cpu_ratio_to_base=0.65),
                   least_ratio=0.4, most_cpu_ratio_to_reference=3),
    *on_each_journal(Scenario("getTasks-1000", "tasks-1000", "/getTasks")),
    *on_each_store(Scenario("getHistory-100", "tasks-10", "/getHistory")),
    *on_each_store(Scenario("addTask", "tasks-10", "/addTask", "POST",
                            '{"name":"Bench activity","points":5}'), commits_into="activities",
                   least_ratio=0.8, most_p99_ms=40),
    # 300 clients at once on a server with its default max_connections
    # (100), each process with its default pool: more clients than the
    # server takes sessions.
    *(on_postgres(Scenario("getTasks-10-burst", "tasks-10", "/getTasks", connections=300,
                           burst=True), store) for store in (ONE_PROCESS, BALANCED)),
    *on_each_journal(Scenario("completeTask", "tasks-10", "/completeTask", "POST",
                              '{"uid":1,"tid":3,"time":"2026-12-21T10:00:00Z","pointsGained":5}'),
                     commits_into="history"),
    *on_each_journal(Scenario("login-ok", "tasks-10", "/login", "POST", LOGIN_OK)),
    # On one connection, the time of a check itself: with many, the medians
    # are those of the queue for the password checks. The two run side by
    # side on one service, as two clients, so that both meet the same
    # machine: a password check here drifts by a third within seconds.
    Scenario("login-unknown", "tasks-10", "/login", "POST", LOGIN_UNKNOWN, status=404,
             client="10.0.0.4", connections=1, alongside=WRONG_PASSWORD_BESIDE,
             latency_reference="login-wrong", latency_bounds=(0.8, 1.25)),
    # One client's logins on one connection, alone and during a flood from
    # another client: the flood must not take the password checks for itself.
    Scenario("login-idle", "tasks-10", "/login", "POST", LOGIN_OK, client="10.0.0.2",
             connections=1),
    Scenario("login-during-flood", "tasks-10", "/login", "POST", LOGIN_OK, client="10.0.0.2",
             connections=1, alongside=WRONG_PASSWORD_FLOOD,
             latency_reference="login-idle", latency_bounds=(0, 3)),
    Scenario("static-js", "tasks-10", "/frontend/app.js", reference="nginx-static-js",
             least_ratio=0.8),
    Scenario("page", "tasks-10", "/"),
]


def picks(word: str, scenario: Scenario) -> bool:
    return word in (scenario.name, scenario.family, scenario.store)


def compared_with(scenario: Scenario) -> set[str]:
    """The names of the other scenarios its targets take ratios against."""
    return {scenario.reference, scenario.latency_reference} - {""}


def choose_scenarios(only: set[str]) -> tuple[list[Scenario], list[Scenario]]:
    """The scenarios --only names, with those their targets compare them
    with (and those theirs do), and the nginx references they need; every
    one when it is empty."""
    unknown = {word for word in only if not any(picks(word, s) for s in SCENARIOS)}
    if unknown:
        raise BenchError(f"no scenario named {', '.join(sorted(unknown))}")
    by_name = {s.name: s for s in SCENARIOS}
    wanted = {s.name for s in SCENARIOS if any(picks(word, s) for word in only)}
    unseen = list(wanted)
    while unseen:
        for name in (compared_with(by_name[unseen.pop()]) & by_name.keys()) - wanted:
            wanted.add(name)
            unseen.append(name)
    chosen = [s for s in SCENARIOS if not only or s.name in wanted]
    references = [s for s in REFERENCES if any(c.reference == s.name for c in chosen)]
    return chosen, references
