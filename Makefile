# The two commands of the project (see README.md): `make demo` and `make test`.
# Each does all of its own set-up on a fresh Debian 12 machine as root.

BUILD   := $(CURDIR)/build
NATIVE  := $(BUILD)/native
WIN32   := $(BUILD)/win32
WIN64   := $(BUILD)/win64
BENCHB  := $(BUILD)/bench
FUZZB   := $(BUILD)/fuzz
DISTB   := $(BUILD)/dist-native
DIST    := $(BUILD)/dist
JOBS    ?= $(shell nproc)

.PHONY: all setup build native win32 win64 demo test bench fuzz dist clean

all: build

setup:
	@sh scripts/setup.sh

$(NATIVE)/build.ninja: | setup
	cmake -S . -B $(NATIVE) -G Ninja >/dev/null

$(WIN32)/build.ninja: | setup
	cmake -S . -B $(WIN32) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i686-w64-mingw32.cmake \
	  -DSARVEL_WINEPREFIX=$(BUILD)/wineprefix >/dev/null

$(WIN64)/build.ninja: | setup
	cmake -S . -B $(WIN64) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/x86_64-w64-mingw32.cmake \
	  -DSARVEL_WINEPREFIX=$(BUILD)/wineprefix64 >/dev/null

native: setup $(NATIVE)/build.ninja
	@ninja -C $(NATIVE) -j $(JOBS) --quiet

win32: setup $(WIN32)/build.ninja
	@ninja -C $(WIN32) -j $(JOBS) --quiet

win64: setup $(WIN64)/build.ninja
	@ninja -C $(WIN64) -j $(JOBS) --quiet

build: native win32 win64

demo: win32
	@sh scripts/demo.sh

test: native win32 win64
	@sh scripts/run-tests.sh

bench: setup
	cmake -S . -B $(BENCHB) -G Ninja -DSARVEL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	ninja -C $(BENCHB) -j $(JOBS)
	@sh scripts/run-bench.sh $(BENCHB)

fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZB) -G Ninja -DSARVEL_LIBFUZZER=ON >/dev/null
	ninja -C $(FUZZB) -j $(JOBS)
	@sh scripts/run-fuzz.sh $(FUZZB) $${FUZZ_SECONDS:-600}

# The release packages in build/dist. The Linux library comes from a release build of
# its own: no sanitizers, and a version script that exports the BASS_* calls alone
# (hidden visibility would still export the C++ library's template instances).
dist: win32 win64
	@mkdir -p $(DISTB)
	@echo '{ global: BASS_*; local: *; };' > $(DISTB)/exports.map
	cmake -S . -B $(DISTB) -G Ninja -DSARVEL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--version-script=$(DISTB)/exports.map >/dev/null
	@ninja -C $(DISTB) -j $(JOBS) --quiet bass
	@sh scripts/dist.sh win32 $(WIN32)/bin $(DIST)
	@sh scripts/dist.sh win64 $(WIN64)/bin $(DIST)
	@sh scripts/dist.sh linux $(DISTB)/decodelib $(DIST)
	@sh tests/native/linux_package_test.sh $(DIST)/sarvel-mp3-source-$$(sh scripts/dist.sh version)-linux-x86_64.tar.gz \
	  $(DISTB)/package-test

clean:
	rm -rf $(BUILD)
