# Pemrax: the two commands are `make run` and `make test` (see README.md).
.PHONY: all build test run bench fuzz clean

all: build

# Configure (once) and build build/native, build/native-release and build/win32.
build:
	@sh tools/install-deps.sh
	@cmake/build.sh

# Every test of every build; the summary's last line counts them. Non-zero on any failure.
test:
	@tests/run-all.sh

# The demo image (build/demo.image, made from image/demo/ by the image builder) in Pemrax.exe's
# window under Wine: on $DISPLAY when set, else on an Xvfb of its own for a few seconds, leaving
# build/demo.png (tools/run-demo.sh).
run:
	@sh tools/install-deps.sh
	@cmake/build.sh native-release -- demo-image
	@cmake/build.sh win32 -- Pemrax
	@sh tools/run-demo.sh

bench:
	@if [ -x bench/run.sh ] || [ -f bench/run.sh ]; then \
	  sh tools/install-deps.sh && cmake/build.sh native-release && sh bench/run.sh; \
	else \
	  echo "make bench: no benchmarks yet (bench/run.sh does not exist)"; \
	fi

fuzz:
	@if [ -f tests/fuzz/run.sh ]; then \
	  sh tools/install-deps.sh && cmake/build.sh native && sh tests/fuzz/run.sh; \
	else \
	  echo "make fuzz: no fuzzers yet (tests/fuzz/run.sh does not exist)"; \
	fi

# The three builds; the cached Wine template prefix (build/wine-template) is kept.
clean:
	rm -rf build/native build/native-release build/win32 build/wine-run build/logs
