# Thin wrapper around CMake; every target is safe to run again.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps configure build run test test-sanitize fuzz bench install clean

all: build

deps:
	@scripts/install-deps

# Configured every time, so that a changed BUILD_TYPE or PREFIX takes effect;
# CMake leaves an unchanged build as it is.
configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-dialog $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Leak reports are suppressed only for the third-party libraries named in
# scripts/lsan.supp, never for the project's own code.
SANITIZE_DIR ?= build-sanitize
SANITIZE_TYPE ?= RelWithDebInfo
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=$(SANITIZE_TYPE) -DLUMISIGN_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (clang), each run for FUZZ_SECONDS with seeds taken from
# tests/data at run time; findings land in $(FUZZ_DIR)/findings.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 300

fuzz: deps
	@scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

# Builds in Release whatever BUILD_TYPE says, runs every benchmark and prints one table.
bench: deps
	@scripts/bench-report $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
