# quolmctl: make demo | make test | make docs | make install | make package | make bench | make lint
# | make fuzz (SANITIZE=address|thread)
SANITIZE ?=
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo

ifeq ($(SANITIZE),)
BUILD_DIR ?= build
else
BUILD_DIR ?= build-$(SANITIZE)
endif
BENCH_DIR ?= build-release

# ccache hits across clones in other directories (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := time_macros,include_file_mtime,include_file_ctime

# make test builds with warnings as errors (so CI fails on a new warning), except under the
# sanitizers, whose instrumentation brings warnings of its own.
WERROR ?= OFF
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUOLM_SANITIZE=$(SANITIZE) \
  -DQUOLM_WERROR=$(WERROR)
ALL_TARGETS = -DQUOLM_BUILD_TESTS=ON -DQUOLM_BUILD_BENCH=ON
PROGRAM_ONLY = -DQUOLM_BUILD_TESTS=OFF -DQUOLM_BUILD_BENCH=OFF

.PHONY: deps build program test demo docs install uninstall package bench lint format-check fuzz clean

# FOR=dev (the default) installs what building the program, its tests and benchmarks needs;
# FOR=test or FOR=bench also installs the peers that tests and benchmarks start; `make demo`
# (FOR=run) installs only what building and running quolmctl needs. SANITIZE=thread also builds
# the libtbb with ThreadSanitizer that TSan builds link.
FOR ?= dev
BOOTSTRAP_ARGS = --for=$(FOR) $(if $(SANITIZE),--sanitize=$(SANITIZE))

deps:
	@if [ "$$(id -u)" -eq 0 ]; then scripts/bootstrap $(BOOTSTRAP_ARGS); else sudo scripts/bootstrap $(BOOTSTRAP_ARGS); fi

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) $(ALL_TARGETS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the program and the script-engine module it loads: what `make demo` and `make install`
# need. Tests and benchmarks stay configured and are built by `make build` or `make test`.
program: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) $(PROGRAM_ONLY)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quolmctl quolm_v8_engine

test: FOR = test
test: WERROR = $(if $(SANITIZE),OFF,ON)
bench: FOR = bench
fuzz: FOR = test
demo program: FOR = run

# V8 is not built for the sanitizers: its own false reports are suppressed, and it is never
# torn down, so leak checking is off.
SANITIZER_ENV = ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0 \
  TSAN_OPTIONS=suppressions=$(CURDIR)/tests/scripting/tsan.supp:allocator_may_return_null=1

test: build
	cd $(BUILD_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

demo: program
	scripts/demo $(BUILD_DIR)/quolmctl

# `make install` puts the program in $(PREFIX)/bin and what it loads at run time in
# $(PREFIX)/lib/quolmctl (DESTDIR is honoured); `make uninstall` removes exactly the files the
# last install listed in its manifest. `make package` builds a Debian package in $(BUILD_DIR).
PREFIX ?= /usr/local

# No dependency on `build`, which runs bootstrap (as root): installing into a prefix the user
# owns needs no root. It brings an existing build up to date first.
install:
	@test -f $(BUILD_DIR)/CMakeCache.txt || { echo "install: no build in $(BUILD_DIR); run make build (or make demo) first" >&2; exit 1; }
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quolmctl quolm_v8_engine
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || { echo "uninstall: no $(BUILD_DIR)/install_manifest.txt (nothing installed from this build)" >&2; exit 1; }
	xargs -d '\n' -r rm -f -- < $(BUILD_DIR)/install_manifest.txt
	sed -n 's|/lib/quolmctl/[^/]*$$|/lib/quolmctl|p' $(BUILD_DIR)/install_manifest.txt | sort -u | xargs -d '\n' -r rmdir --ignore-fail-on-non-empty --
	rm -f $(BUILD_DIR)/install_manifest.txt

package:
	@test -f $(BUILD_DIR)/CMakeCache.txt || { echo "package: no build in $(BUILD_DIR); run make build first" >&2; exit 1; }
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quolmctl quolm_v8_engine
	cd $(BUILD_DIR) && cpack -G DEB

# The documentation website, built by the quolmctl just built; its command reference is
# generated from the program's own help first.
docs: build
	tools/gen_command_reference.py $(BUILD_DIR)/quolmctl docs/site/content/commands/index.md
	rm -rf docs/site/builds/docs
	$(BUILD_DIR)/quolmctl build -c docs/site/site.yaml --id docs
	@echo "documentation: docs/site/builds/docs/index.html"

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOLM_BUILD_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/run-benchmarks $(BENCH_DIR)

# libFuzzer targets (fuzz/README.md), built with clang in their own directory and never by
# `make test`. Each runs FUZZ_SECONDS on a scratch copy of its seed corpus, so corpus growth
# and crash inputs stay in $(FUZZ_DIR); the first finding stops the run.
FUZZ_SECONDS ?= 600
FUZZ_DIR ?= build-fuzz
FUZZ_TARGETS ?= html selector expression package scrape render_budget markdown_table request

fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUOLM_FUZZ=ON -DQUOLM_STATIC_DEPS=OFF -DQUOLM_BUILD_TESTS=OFF -DQUOLM_BUILD_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	set -e; for t in $(FUZZ_TARGETS); do \
	  rm -rf $(FUZZ_DIR)/corpus/$$t && mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/artifacts; \
	  cp fuzz/corpus/$$t/* $(FUZZ_DIR)/corpus/$$t/; \
	  $(FUZZ_DIR)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -dict=fuzz/$$t.dict -artifact_prefix=$(FUZZ_DIR)/artifacts/$$t- $(FUZZ_DIR)/corpus/$$t; \
	done

# The formatting check alone takes seconds; CI runs it after the tests.
format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# clang-tidy parses every file with all its headers (seconds each): JOBS files at a time; any
# finding (WarningsAsErrors in .clang-tidy) fails the target.
lint: build format-check
	git ls-files 'src/*.cpp' | xargs -P $(JOBS) -n 4 clang-tidy -p $(BUILD_DIR) --quiet

clean:
	rm -rf build build-address build-thread build-release
