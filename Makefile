# tally: the two commands a newcomer needs are `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Most tests spend their time waiting for a service to start, a lock to be
# given up or a client to answer, so ctest runs twice as many as there are
# processors; the tests hold under that load (the soak test runs alone).
TEST_JOBS ?= $(shell echo $$((2 * $(JOBS))))
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DTALLY_WERROR=ON
endif

.PHONY: all run run-postgres test build configure service deps service-deps database install \
	test-sanitizers test-threads bench clean fuzz fuzz-build fuzz-replay

all: build

# The packages for building and running the service, and those for testing
# it too (scripts/install-deps.sh): `make run` waits for the first set only.
deps:
	@bash scripts/install-deps.sh test
service-deps:
	@bash scripts/install-deps.sh service

# SQLite, compiled once by g++ in a tree of its own that every g++ tree
# links (TALLY_SQLITE_TREE in CMakeLists.txt): it gets no instrumentation
# in any of them.
SQLITE_TREE := $(CURDIR)/$(BUILD_DIR)/sqlite
configure-tree = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DTALLY_SQLITE_TREE=$(SQLITE_TREE) $(CMAKE_FLAGS) >/dev/null
configure: deps
	@$(configure-tree)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) -- --no-print-directory

# Only the service and its tools (tally-passwd, tally-admin), for running it:
# the target tally_programs builds the three side by side. SQLite, the
# longest compile, starts first, while the packages are installed (a compiler
# and cmake are all it needs); the build waits for it before linking.
service:
	@bash scripts/install-deps.sh compiler
	@bash scripts/build-sqlite.sh $(SQLITE_TREE) &
	@bash scripts/install-deps.sh service
	@$(configure-tree)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tally_programs -- --no-print-directory

# The demo database, made from the schema and the demo rows when missing.
database: service-deps
	@bash scripts/make-demo-database.sh database/data.db

run: service database
	./$(BUILD_DIR)/tally

# The same on PostgreSQL: a private server in database/postgres/cluster/, its
# database made from database/postgres/ when missing, stopped when tally ends.
run-postgres: service deps
	@BUILD_DIR=$(BUILD_DIR) bash scripts/run-postgres.sh

# The programs, the front end, the schemas and the systemd unit, laid out
# under PREFIX by cmake/install.cmake (the unit names PREFIX's paths), with
# /etc/default/tally where there is none, all written below DESTDIR when
# that is set. It builds only what it installs, as `make service` does: the
# tests are no part of the install.
PREFIX ?= /usr/local
install: service
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS)
ifdef CI
	@$(MAKE) --no-print-directory test-sanitizers
	@$(MAKE) --no-print-directory test-threads
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=30
endif

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, but
# for the topology test, which the ordinary run has just passed: its minute
# of three processes, nginx and PostgreSQL costs about 100 s of processor
# time under the sanitizers, and the black-box tests run the service under
# them already. The soak test is shortened to 20 s, as under ThreadSanitizer:
# the ordinary run has the whole minute.
test-sanitizers: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLY_SANITIZE=address,undefined \
	  -DTALLY_SQLITE_TREE=$(SQLITE_TREE) $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && TALLY_SOAK_SECONDS=20 ctest --output-on-failure -j $(TEST_JOBS) -LE topology

# Under ThreadSanitizer, the tests labelled `threads` (tests/CMakeLists.txt):
# the store's tests (the pool is shared by every request), then the service
# itself under the concurrent black-box tests (the soak test, shortened, and
# the fault tests); any report fails the run.
# -Wno-tsan: Boost.Asio's fences, which TSan does not model, sit on its
# asynchronous paths, and the service runs no asynchronous operation.
test-threads: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLY_SANITIZE=thread -DCMAKE_CXX_FLAGS=-Wno-tsan \
	  -DTALLY_SQLITE_TREE=$(SQLITE_TREE) $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target tally_store_tests tally_store_engine_tests tally_blackbox_tests
	@cd build-tsan && TALLY_SOAK_SECONDS=20 \
	  TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(TEST_JOBS) -L threads

# The load benchmark against an nginx reference, on a Release build, with
# the fixtures' own commit rate (tally-commit-rate) and, unless BENCH_FLAGS
# holds --no-base, the base build that bench/run.py builds in build-base/
# (a git worktree; the base commit links the system's libsqlite3), and the
# scenarios on a PostgreSQL server of its own.
bench:
	@bash scripts/install-deps.sh test wrk nginx python3 util-linux iproute2 git libsqlite3-dev
	@cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTALLY_SQLITE_TREE=$(SQLITE_TREE) \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-release -j $(JOBS) --target tally tally-passwd tally-commit-rate -- --no-print-directory
	@python3 bench/run.py $(BENCH_FLAGS)

# The libFuzzer targets of tests/fuzz, built with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer. `make fuzz` fuzzes each for FUZZ_SECONDS
# (its new inputs stay in build-fuzz/corpus, the committed corpus is only
# read); `make fuzz-replay` runs each on its committed inputs only. Both fail
# on any crash, timeout, leak or OOM and name the reproducer.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := request_fuzz json_binding_fuzz range_fuzz template_fuzz path_fuzz date_time_fuzz

fuzz-build:
	@bash scripts/install-deps.sh service clang libclang-rt-14-dev
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLY_FUZZ=ON \
	  -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS) -- --no-print-directory

fuzz: fuzz-build
	@bash tests/fuzz/run.sh fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-replay: fuzz-build
	@bash tests/fuzz/run.sh replay $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-release build-fuzz
