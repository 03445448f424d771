# Front end of the build: `make run` starts the program, `make test` runs every test.
# Both install what is missing first (scripts/install-deps.sh) and build in ./build.
BUILD ?= build
WINDOWS_BUILD ?= $(BUILD)-windows
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test test-asan bench bench-windows fuzz clean windows-deps windows dist

deps:
	scripts/install-deps.sh

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DVELMORA_TESTS=ON

configure: deps
	$(CONFIGURE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/velmora/velmora $(ARGS)

# Both platforms: the Linux build's tests, then the Windows build's under Wine; fails if either fails.
# Under Wine a test program now and then fails to start: a failed Windows test gets one more run.
test: build windows
	linux=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || linux=$$?; \
	windows=0; ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS) \
	  --repeat until-pass:2 || windows=$$?; \
	test $$linux -eq 0 && test $$windows -eq 0

# The unit tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer in a folder of their own
# (-O1 without debug information: quick to build, and findings still name their functions), then the live
# screen's tests against the program built so (clients that vanish mid-stream above all).
test-asan: deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DVELMORA_TESTS=ON -DVELMORA_SANITIZE=ON \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DCMAKE_C_FLAGS_DEBUG=-O1
	cmake --build $(BUILD)-asan -j $(JOBS) --target unit_tests velmora
	ctest --test-dir $(BUILD)-asan -L unit --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 VELMORA_BIN=$(CURDIR)/$(BUILD)-asan/src/velmora/velmora \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/integration/test_screen.py

# The benchmarks, built in the tests' folder (an option of it, so nothing is compiled twice), then run.
bench: deps
	$(CONFIGURE) -DVELMORA_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	scripts/run-benchmarks.sh $(BUILD)

# Fuzzing: the targets of tests/fuzz built with clang's libFuzzer, AddressSanitizer and UBSan in
# $(BUILD)-fuzz, then run one after the other, each for FUZZ_SECONDS on one core at low priority.
# New inputs gather in $(BUILD)-fuzz/corpus/<target>, seeded from tests/fuzz/corpus/<target>; a finding
# stops the run and is written to $(BUILD)-fuzz/findings/ (fix it, then add it to the seeds).
# A longer run: make fuzz FUZZ_SECONDS=3600 FUZZ_TARGETS=client_message
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= client_message mcp_message openai_stream anthropic_stream gemini_stream settings_file session_file relay_pc_message relay_request command_text
FUZZ_NICE ?= nice -n 10
# The file targets write and sync a file per input: in memory that costs nothing.
FUZZ_TMPDIR ?= /dev/shm
# Allocation stacks cost a fifth of the run, and the default 256 MB quarantine of freed memory a
# quarter (page faults on fresh pages); a run of one input frees far less than 16 MB. A finding
# replayed without these options shows the stacks.
FUZZ_ASAN_OPTIONS ?= malloc_context_size=0:quarantine_size_mb=16

fuzz: deps
	cmake -S . -B $(BUILD)-fuzz -G Ninja -DVELMORA_TESTS=OFF -DVELMORA_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	mkdir -p $(BUILD)-fuzz/findings
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)-fuzz/corpus/$$target && \
	  ASAN_OPTIONS=$(FUZZ_ASAN_OPTIONS) TMPDIR=$(FUZZ_TMPDIR) $(FUZZ_NICE) $(BUILD)-fuzz/tests/fuzz/fuzz_$$target $(BUILD)-fuzz/corpus/$$target tests/fuzz/corpus/$$target \
	    -max_total_time=$(FUZZ_SECONDS) -max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)-fuzz/findings/$$target- || exit 1; \
	done

# The Windows build's libraries, cross-built from Debian's sources into a prefix cached outside the clone
# (~/.cache/velmora/windows-deps/<key>); quick when that prefix is complete.
windows-deps: deps
	scripts/windows-deps.sh

# The Windows program and its test programs, cross-built with MinGW-w64 into $(WINDOWS_BUILD); CTest runs
# them under Wine (scripts/wine-run, with a Wine prefix inside the build folder).
WINDOWS_CONFIGURE = cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DVELMORA_TESTS=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DVELMORA_WINDOWS_DEPS="$$(scripts/windows-deps.sh | tail -n 1)"

windows: windows-deps
	$(WINDOWS_CONFIGURE)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The screen benchmark of the Windows build under Wine (ours only; `make bench` measures the peers). More
# rounds than on Linux: Windows counts processor time in ticks of 10-16 ms.
bench-windows: windows-deps
	$(WINDOWS_CONFIGURE) -DVELMORA_BENCH=ON
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target benchmarks
	scripts/wine-run $(WINDOWS_BUILD)/wineprefix $(WINDOWS_BUILD)/bench/screen/screen_bench.exe 200

# The release files in dist/: the Windows installer, the Debian packages of the program and the relay,
# and their checksums. The version is the one of project() in CMakeLists.txt.
VERSION = $(shell awk '/^project/ && $$2 == "VERSION" { print $$3 }' CMakeLists.txt)
DIST_FILES = VelmoraAI-Setup-$(VERSION).exe velmora_$(VERSION)_amd64.deb velmora-relay_$(VERSION)_amd64.deb

dist: build windows
	cmake --build $(BUILD) --target deb
	cmake --build $(WINDOWS_BUILD) --target installer
	rm -rf dist && mkdir dist
	cp $(WINDOWS_BUILD)/VelmoraAI-Setup-$(VERSION).exe $(BUILD)/packages/velmora_$(VERSION)_amd64.deb \
	  $(BUILD)/packages/velmora-relay_$(VERSION)_amd64.deb dist/
	cd dist && sha256sum $(DIST_FILES) > SHA256SUMS

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz $(WINDOWS_BUILD) dist
