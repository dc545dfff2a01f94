# veltrin-git: `make run` and `make test` do all the set-up on a fresh machine.
# The build targets need only the compiler, CMake and the libraries; the test,
# benchmark and fuzz targets install their own tools on top.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
PORTABLE_BUILD ?= build-portable
ARM64_BUILD ?= build-arm64
WINDOWS_BUILD ?= build-windows
PREFIX     ?= /usr/local
ARGS       ?=
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)

.PHONY: all deps deps-test deps-bench deps-fuzz deps-portable deps-arm64 configure build run test test-unit \
        test-e2e test-asan test-portable test-arm64 bench fuzz install package clean \
        deps-windows windows windows-relay test-windows

all: build

deps:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh test

deps-bench:
	@scripts/install-deps.sh bench

deps-fuzz:
	@scripts/install-deps.sh fuzz

deps-portable:
	@scripts/install-deps.sh portable

deps-arm64:
	@scripts/install-deps.sh arm64

# Configured afresh each time (quick when nothing changed), so that test
# libraries installed since the last run are picked up.
configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps configure
	cmake --build $(BUILD) -j $(JOBS) -t veltrin-git

run: build
	$(BUILD)/veltrin-git $(ARGS)

test: deps deps-test configure
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(BUILD) -j $(JOBS) -t manpage
	@scripts/run-tests.sh $(BUILD)

# Unit and end-to-end tests against an AddressSanitizer + UBSan build. Every
# sanitizer report is also written under $(ASAN_BUILD)/sanitizer-reports, so
# a report from a child process that a test tolerated still fails the run.
test-asan: deps deps-test
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DVELTRIN_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@reports="$$PWD/$(ASAN_BUILD)/sanitizer-reports"; rm -rf "$$reports"; mkdir -p "$$reports"; \
	export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$$reports/asan" \
	       UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$$reports/ubsan"; \
	VELTRIN_SKIP_PACKAGE=1 scripts/run-tests.sh $(ASAN_BUILD); status=$$?; \
	if [ -n "$$(ls -A "$$reports")" ]; then \
	  echo "== sanitizer reports ($(ASAN_BUILD))"; for f in "$$reports"/*; do echo "-- $$f"; cat "$$f"; done; status=1; \
	else echo "  sanitizers: no report"; fi; \
	exit $$status

# Every suite against the generic POSIX code paths (no memfd, closefrom,
# O_TMPFILE, SIMD or mallopt), built with clang 16 and libc++: the paths
# macOS and other systems take. GoogleTest is built for libc++ once.
PORTABLE_FLAGS = -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++
test-portable: deps deps-test deps-portable
	@gtest=$$(scripts/build-gtest.sh $(PORTABLE_BUILD) $(PORTABLE_FLAGS)) && \
	cmake -S . -B $(PORTABLE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRIN_PORTABLE=ON \
	  $(PORTABLE_FLAGS) -DGTest_ROOT=$$gtest
	cmake --build $(PORTABLE_BUILD) -j $(JOBS)
	@VELTRIN_SKIP_PACKAGE=1 scripts/run-tests.sh $(PORTABLE_BUILD)

# Every suite on 64-bit ARM: cross-built and run under qemu-user.
# Programs the tests start go through a small qemu wrapper.
test-arm64: deps deps-test deps-arm64
	@gtest=$$(scripts/build-gtest.sh $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=$$PWD/cmake/aarch64-linux-gnu.cmake) && \
	mkdir -p $(ARM64_BUILD) && \
	printf '#!/bin/sh\nexec %s -L /usr/aarch64-linux-gnu "%s/veltrin-git" "$$@"\n' \
	  "$$(command -v qemu-aarch64-static)" "$$PWD/$(ARM64_BUILD)" > $(ARM64_BUILD)/veltrin-git-qemu && \
	chmod +x $(ARM64_BUILD)/veltrin-git-qemu && \
	cmake -S . -B $(ARM64_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$$PWD/cmake/aarch64-linux-gnu.cmake -DGTest_ROOT=$$gtest \
	  -DVELTRIN_TEST_BINARY=$$PWD/$(ARM64_BUILD)/veltrin-git-qemu
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	@VELTRIN_SKIP_PACKAGE=1 VELTRIN_BIN_OVERRIDE=$$PWD/$(ARM64_BUILD)/veltrin-git-qemu \
	  VELTRIN_REAL_BIN=$$PWD/$(ARM64_BUILD)/veltrin-git scripts/run-tests.sh $(ARM64_BUILD)

bench: deps deps-bench configure
	cmake --build $(BUILD) -j $(JOBS)
	@bench/run-all.sh $(BUILD)

fuzz: deps deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELTRIN_SANITIZE=ON -DVELTRIN_FUZZ=ON -DVELTRIN_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Windows x86-64: a static veltrin-git.exe cross-built with mingw-w64.
MINGW_TOOLCHAIN := $(CURDIR)/cmake/mingw-w64.cmake
MINGW_CC        := x86_64-w64-mingw32-gcc-posix
WINDOWS_GTEST   := $(CURDIR)/$(WINDOWS_BUILD)/gtest

deps-windows:
	@scripts/install-deps.sh build test windows

$(WINDOWS_BUILD)/build.ninja:
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(MINGW_TOOLCHAIN) -DVELTRIN_TESTS=OFF

windows: deps-windows $(WINDOWS_BUILD)/build.ninja
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) -t veltrin-git
	@ls -l $(WINDOWS_BUILD)/veltrin-git.exe

# The tests' git.exe: Linux git behind a Windows program (see the source).
$(WINDOWS_BUILD)/relay/git.exe: tests/windows/git-relay.c
	@mkdir -p $(@D)
	$(MINGW_CC) -O2 -Wall -Wextra -municode -static -o $@ $<

windows-relay: $(WINDOWS_BUILD)/relay/git.exe

# GoogleTest cross-built once from Debian's sources and kept in the build.
$(WINDOWS_GTEST)/lib/cmake/GTest/GTestConfig.cmake:
	cmake -S /usr/src/googletest -B $(WINDOWS_BUILD)/gtest-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(MINGW_TOOLCHAIN) -DCMAKE_INSTALL_PREFIX=$(WINDOWS_GTEST) \
	  -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
	cmake --build $(WINDOWS_BUILD)/gtest-build -j $(JOBS)
	cmake --install $(WINDOWS_BUILD)/gtest-build

test-windows: deps-windows windows-relay $(WINDOWS_BUILD)/build.ninja $(WINDOWS_GTEST)/lib/cmake/GTest/GTestConfig.cmake
	cmake -S . -B $(WINDOWS_BUILD) -DVELTRIN_TESTS=ON -DGTest_DIR=$(WINDOWS_GTEST)/lib/cmake/GTest
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@scripts/run-windows-tests.sh $(WINDOWS_BUILD)

install: build
	cmake --build $(BUILD) -j $(JOBS) -t manpage
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package (.deb) under $(BUILD)/package: the same files as `make install`.
package: build
	cmake --build $(BUILD) -j $(JOBS) -t manpage
	cd $(BUILD) && cpack -G DEB -B package
	@ls $(BUILD)/package/*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PORTABLE_BUILD) $(ARM64_BUILD) $(WINDOWS_BUILD)
