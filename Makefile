# The two commands of the project (see README.md): `make demo` and `make test`.
# Each does all of its own set-up on a fresh Debian 12 machine as root.

BUILD   := $(CURDIR)/build
NATIVE  := $(BUILD)/native
WIN32   := $(BUILD)/win32
WIN64   := $(BUILD)/win64
BENCHB  := $(BUILD)/bench
FUZZB   := $(BUILD)/fuzz
RELEASE := $(BUILD)/release
I386    := $(BUILD)/i386
DIST    := $(BUILD)/dist
JOBS    ?= $(shell nproc)

.PHONY: all setup build native i386 release win32 win64 demo test bench fuzz dist clean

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

# The native tests again with a 32-bit size_t, as bass.dll has it.
$(I386)/build.ninja: | setup
	cmake -S . -B $(I386) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-linux.cmake \
	  -DSARVEL_RELEASE_BUILD= >/dev/null

i386: setup $(I386)/build.ninja
	@ninja -C $(I386) -j $(JOBS) --quiet

# The libbass.so that ships: no sanitizers, only the BASS_* calls exported.
$(RELEASE)/build.ninja: | setup
	cmake -S . -B $(RELEASE) -G Ninja -DSARVEL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null

release: setup $(RELEASE)/build.ninja
	@ninja -C $(RELEASE) -j $(JOBS) --quiet bass bass_static

win32: setup $(WIN32)/build.ninja
	@ninja -C $(WIN32) -j $(JOBS) --quiet

win64: setup $(WIN64)/build.ninja
	@ninja -C $(WIN64) -j $(JOBS) --quiet

build: release win32 win64

demo: release win32
	@sh scripts/demo.sh

# The builds in two lanes side by side, each with half of JOBS: a lane's last long
# compiles (the sanitized test files) run beside the other lane's work instead of
# leaving the processors idle, and about JOBS compilers run at once, as in one build.
LANE_JOBS = $(shell echo $$((($(JOBS) + 1) / 2)))
test: setup
	@$(MAKE) --no-print-directory JOBS=$(LANE_JOBS) native release win32 & a=$$!; \
	  $(MAKE) --no-print-directory JOBS=$(LANE_JOBS) i386 win64 & b=$$!; \
	  wait $$a; ra=$$?; wait $$b; rb=$$?; [ $$ra = 0 ] && [ $$rb = 0 ]
	@JOBS=$(JOBS) sh scripts/run-tests.sh

bench: setup
	cmake -S . -B $(BENCHB) -G Ninja -DSARVEL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	ninja -C $(BENCHB) -j $(JOBS)
	@sh scripts/run-bench.sh $(BENCHB)

# Every target natively and in an i386 build, FUZZ_SECONDS each, up to JOBS at once.
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZB) -G Ninja -DSARVEL_LIBFUZZER=ON >/dev/null
	CC=clang CXX=clang++ cmake -S . -B $(FUZZB)-i386 -G Ninja -DSARVEL_LIBFUZZER=ON \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-linux.cmake -DSARVEL_RELEASE_BUILD= >/dev/null
	ninja -C $(FUZZB) -j $(JOBS) fuzz/all
	ninja -C $(FUZZB)-i386 -j $(JOBS) fuzz/all
	@JOBS=$(JOBS) sh scripts/run-fuzz.sh $${FUZZ_SECONDS:-600} $(FUZZB) $(FUZZB)-i386

# The release packages in build/dist, from the shipped binaries of the builds.
dist: release win32 win64
	@sh scripts/dist.sh win32 $(WIN32)/bin $(DIST)
	@sh scripts/dist.sh win64 $(WIN64)/bin $(DIST)
	@sh scripts/dist.sh installer $(WIN32)/bin $(WIN64)/bin $(DIST)
	@sh scripts/dist.sh linux $(RELEASE)/decodelib $(DIST)
	@sh tests/native/linux_package_test.sh $(DIST)/sarvel-mp3-source-$$(sh scripts/dist.sh version)-linux-x86_64.tar.gz \
	  $(RELEASE)/package-test

clean:
	rm -rf $(BUILD)
