# tally: the two commands a newcomer needs are `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DTALLY_WERROR=ON
endif

.PHONY: all run test build configure service deps database test-sanitizers test-threads bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) -- --no-print-directory

# Only the service and its password tool, for running it.
service: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tally tally-passwd -- --no-print-directory

# The demo database, made from the schema and the demo rows when missing.
database: deps
	@bash scripts/make-demo-database.sh database/data.db

run: service database
	./$(BUILD_DIR)/tally

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
ifdef CI
	@$(MAKE) --no-print-directory test-sanitizers
	@$(MAKE) --no-print-directory test-threads
endif

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitizers: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLY_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

# Under ThreadSanitizer: the store's tests (the pool is shared by every
# request), then the service itself under the concurrent black-box tests
# (the soak test, shortened, and the fault tests); any report fails the run.
# -Wno-tsan: Boost.Asio's fences, which TSan does not model, sit on its
# asynchronous paths, and the service runs no asynchronous operation.
test-threads: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLY_SANITIZE=thread -DCMAKE_CXX_FLAGS=-Wno-tsan $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target tally_store_tests tally_blackbox_tests
	@TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(CURDIR)/tests/tsan.supp" build-tsan/tests/tally_store_tests
	@cd build-tsan && TALLY_SOAK_SECONDS=20 \
	  TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) \
	  -R '^(soak|faults|journals/killed_while_inserting|accept_backoff|connection_pool|locked_database)[.]'

# The load benchmark against an nginx reference, on a Release build.
bench:
	@bash scripts/install-deps.sh wrk nginx python3 util-linux iproute2
	@cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-release -j $(JOBS) --target tally tally-passwd -- --no-print-directory
	@python3 bench/run.py $(BENCH_FLAGS)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-release
