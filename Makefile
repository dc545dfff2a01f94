# veltrin-git: `make run` and `make test` do all the set-up on a fresh machine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
PREFIX     ?= /usr/local
ARGS       ?=
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)

.PHONY: all deps build run test test-unit test-e2e test-asan bench fuzz install clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/veltrin-git $(ARGS)

test: build
	@scripts/run-tests.sh $(BUILD)

# Unit and end-to-end tests against an AddressSanitizer + UBSan build. Every
# sanitizer report is also written under $(ASAN_BUILD)/sanitizer-reports, so
# a report from a child process that a test tolerated still fails the run.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DVELTRIN_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@reports="$$PWD/$(ASAN_BUILD)/sanitizer-reports"; rm -rf "$$reports"; mkdir -p "$$reports"; \
	export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$$reports/asan" \
	       UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$$reports/ubsan"; \
	scripts/run-tests.sh $(ASAN_BUILD); status=$$?; \
	if [ -n "$$(ls -A "$$reports")" ]; then \
	  echo "== sanitizer reports ($(ASAN_BUILD))"; for f in "$$reports"/*; do echo "-- $$f"; cat "$$f"; done; status=1; \
	else echo "  sanitizers: no report"; fi; \
	exit $$status

bench: build
	@bench/run-all.sh $(BUILD)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELTRIN_SANITIZE=ON -DVELTRIN_FUZZ=ON -DVELTRIN_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
