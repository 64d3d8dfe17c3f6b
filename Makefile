# Each target installs what it needs first (scripts/setup.sh); `make help`
# lists them: lines starting with `##` are its text, `##+` continues one.
PY := .venv/bin/python
BUILD := build/host

.PHONY: help demo build check format test test-host test-sanitize fuzz fuzz-ci test-wheel wheels-ci \
	test-py314 wheels bench bench-quick clean

## help           this list
help:
	@sed -n 's/^## /make /p; s/^##+/    /p' $(MAKEFILE_LIST)

## demo           the interactive demo (needs only a compiler, CMake, Ninja, Python headers)
demo:
	@scripts/setup.sh build
	@scripts/build.sh $(PY) build/demo -DVESK_BUILD_TESTS=OFF
	@PYTHONPATH=build/demo $(PY) examples/demo.py

## build          the module and the C++ tests for this machine's Python, in build/host
build:
	@scripts/setup.sh test
	@scripts/build.sh $(PY) $(BUILD)

## check          the quick lane for every day: the formatting check, the C++ tests and the
##+               Python tests that need no real terminal emulator and are not slow
check:
	@scripts/setup.sh test format
	@scripts/format.sh
	@scripts/test.sh $(PY) $(BUILD) -m "not realterm and not slow"

## format         format the C++ sources with clang-format
format:
	@scripts/setup.sh format
	@scripts/format.sh --fix

## test           every lane, as CI runs it: the formatting check, then test-host,
##+               test-sanitize, fuzz-ci and test-py314 beside wheels-ci
test:
	@scripts/lanes.sh

## test-host      the C++ and Python tests on this machine's Python
test-host:
	@scripts/setup.sh test
	@scripts/test.sh $(PY) $(BUILD)

## test-sanitize  the C++ tests built with AddressSanitizer and UBSan
test-sanitize:
	@scripts/setup.sh sanitize
	@scripts/sanitize.sh build/asan

## fuzz-ci        each fuzz target over its seed corpus, then 20 s of exploring
fuzz-ci:
	@scripts/setup.sh fuzz
	@FUZZ_SECONDS=20 scripts/fuzz.sh ci

## fuzz           each fuzz target for FUZZ_SECONDS (default 60) seconds
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/setup.sh fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh explore

## test-wheel     a quick wheel check: the 3.9 and 3.14 wheels, smoke-tested (also on glibc 2.31)
test-wheel:
	@scripts/wheels.sh --smoke 3.9 3.14

## test-py314     the C++ and Python tests under Python 3.14, in a Debian sid root
##+               (PY314_ARGS: arguments for pytest)
test-py314:
	@scripts/py314.sh $(PY314_ARGS)

## wheels-ci      the sdist and the six wheels as CI makes them: the whole Python suite
##+               on the 3.9 and 3.14 wheels, the smoke test on the others
wheels-ci:
	@scripts/wheels.sh --ends

## wheels         the sdist and six portable wheels (CPython 3.9-3.14) in dist/, each
##+               tested with the whole Python suite in a fresh environment
wheels:
	@scripts/wheels.sh

## bench          the editor and clipboard benchmarks against readline and prompt_toolkit
bench:
	@bench/run.sh

## bench-quick    the same in about a minute, with fewer repetitions and sizes
bench-quick:
	@bench/run.sh --quick

## clean          remove the build trees and dist/ (the cached Debian roots stay)
clean:
	rm -rf build dist
