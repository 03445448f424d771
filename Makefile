# Front end of the build: `make run` starts the program, `make test` runs every test.
# Both install what is missing first (scripts/install-deps.sh) and build in ./build.
BUILD ?= build
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test test-asan bench clean

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DVELMORA_TESTS=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/velmora/velmora $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer in a folder of their own
# (-O1 without debug information: quick to build, and findings still name their functions).
test-asan: deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DVELMORA_TESTS=ON -DVELMORA_SANITIZE=ON \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DCMAKE_C_FLAGS_DEBUG=-O1
	cmake --build $(BUILD)-asan -j $(JOBS) --target unit_tests
	ctest --test-dir $(BUILD)-asan -L unit --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	scripts/run-benchmarks.sh $(BUILD)-bench

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan
