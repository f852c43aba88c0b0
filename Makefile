# quolmctl: make demo | make test | make bench | make lint   (SANITIZE=address|thread)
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

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUOLM_SANITIZE=$(SANITIZE)

.PHONY: deps build test demo bench lint clean

deps:
	@if [ "$$(id -u)" -eq 0 ]; then scripts/bootstrap; else sudo scripts/bootstrap; fi

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# V8 is not built for the sanitizers: its own false reports are suppressed, and it is never
# torn down, so leak checking is off.
SANITIZER_ENV = ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0 \
  TSAN_OPTIONS=suppressions=$(CURDIR)/tests/templates/scripting/tsan.supp:allocator_may_return_null=1

test: build
	cd $(BUILD_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	scripts/demo $(BUILD_DIR)/quolmctl

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOLM_BUILD_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/run-benchmarks $(BENCH_DIR)

lint: build
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	git ls-files 'src/*.cpp' | xargs clang-tidy -p $(BUILD_DIR) --quiet

clean:
	rm -rf build build-address build-thread build-release
