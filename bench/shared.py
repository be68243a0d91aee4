"""What every part of the benchmark shares: where the tree and the builds
are, the ports the service and the nginx reference listen on, the process
and host helpers of the topology test, and the one failure a run ends on."""

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "topology"))
import topology  # noqa: E402,F401  (the processes, the hosts and nginx, shared with the topology test)

BUILD = ROOT / "build-release"
BASE_BUILD = ROOT / "build-base"
TALLY_PORT = 8080
NGINX_PORT = 8081
BENCH_PREFIX = "tally-bench"  # of the work directory and the hosts' namespaces


class BenchError(Exception):
    """The run itself failed: run.py prints the text and ends with status 2."""
