# Entry points. `make test` is what CI runs; every target installs what it needs first.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: deps test tsan build bench fuzz format demo

deps:
	@tools/install-deps

test: deps
	cmake --preset asan >/dev/null
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan -j $(JOBS) --output-on-failure --repeat until-pass:2

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build build/tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan -j $(JOBS) --output-on-failure --repeat until-pass:2

build: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS)

bench: build
	@tools/run-benches build/release/bench

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build build/fuzz -j $(JOBS)
	@tools/run-fuzz build/fuzz $(FUZZ_SECONDS)

demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target plumora-demo
	build/release/bin/plumora-demo

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
