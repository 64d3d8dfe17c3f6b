# make demo        the interactive demo
# make test        every test: this machine's Python, then Python 3.14
# make test-host   the C++ and Python tests on this machine's Python only
# make test-wheel  build, repair and install the wheel into a fresh environment
# make test-py314  the same build and tests under Python 3.14 in a Debian sid root
PY := .venv/bin/python
BUILD := build/host

.PHONY: demo test test-host test-wheel test-py314 build setup clean

setup:
	@scripts/setup.sh

build: setup
	@scripts/build.sh $(PY) $(BUILD)

demo: build
	@PYTHONPATH=$(BUILD) $(PY) examples/demo.py

test: test-host test-wheel test-py314

test-host: setup
	@scripts/test.sh $(PY) $(BUILD)

test-wheel: setup
	@scripts/wheel.sh $(PY) build/wheel-host

test-py314:
	@scripts/py314.sh

clean:
	rm -rf build
