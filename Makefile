# make demo        the interactive demo
# make test        every test: this machine's Python, then Python 3.14
# make test-host   the C++ and Python tests on this machine's Python only
# make test-wheel  build, repair and install the wheel into a fresh environment
# make test-py314  the same build and tests under Python 3.14 in a Debian sid root
# make test-sanitize  the C++ tests built with AddressSanitizer and UBSan
# make fuzz        each fuzz target for FUZZ_SECONDS (default 60) seconds
# make fuzz-ci     each fuzz target over its seed corpus, then 20 s of exploring
# make bench       the editor and clipboard benchmarks against readline and prompt_toolkit
# make bench-quick the same in about a minute, with fewer repetitions and sizes
PY := .venv/bin/python
BUILD := build/host

.PHONY: demo test test-host test-wheel test-py314 test-sanitize fuzz fuzz-ci build setup clean \
	bench bench-quick

setup:
	@scripts/setup.sh

build: setup
	@scripts/build.sh $(PY) $(BUILD)

demo: build
	@PYTHONPATH=$(BUILD) $(PY) examples/demo.py

test: test-host test-sanitize fuzz-ci test-wheel test-py314

test-host: setup
	@scripts/test.sh $(PY) $(BUILD)

test-wheel: setup
	@scripts/wheel.sh $(PY) build/wheel-host

test-py314:
	@scripts/py314.sh

test-sanitize: setup
	@scripts/sanitize.sh build/asan

FUZZ_SECONDS ?= 60
fuzz: setup
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh explore

fuzz-ci: setup
	@FUZZ_SECONDS=20 scripts/fuzz.sh ci

bench:
	@bench/run.sh

bench-quick:
	@bench/run.sh --quick

clean:
	rm -rf build
