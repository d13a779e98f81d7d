# Entry points. `make test` is what CI runs; every target installs what it needs first. `make test`
# and `make tsan` end by naming every test that passed only on its retry.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: deps test tsan build bench fuzz format format-check demo device-demo tellis-demo diag-demo
.PHONY: storage-demo tolvance-demo diagnostics-screens demo-stallmond tessovar-demo diagnostics-session
.PHONY: demo-ferrimond
.PHONY: webidentity-demo
.PHONY: trevad-demo
.PHONY: motravia-demo
.PHONY: sync-demo
.PHONY: maps-demo
.PHONY: device

deps:
	@tools/install-deps

test: deps
	cmake --preset asan >/dev/null
	cmake --build build/asan -j $(JOBS)
	tools/run-tests build/asan -j $(JOBS)

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build build/tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 tools/run-tests build/tsan -j $(JOBS)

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

# The whole system: a phone and its paired wrist device booted in one scratch folder, every road
# the programs support as one transcript, and the table of all the deliverables.
device: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target device-runner
	build/release/bin/device-runner

# The device services' road: gantreyd under xpclaunch in a fresh device root, driven by devicectl.
device-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target xpclaunch gantreyd devicectl
	tools/device-demo/device-demo.sh build/release/bin

# The paired-sync road: concordeld with three scripted activities on two paired roots, killed after
# the first activity and resumed by its relaunch.
sync-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target sync-demo
	build/release/bin/sync-demo

# The hang tracer's road: stalldemo stalls for 2 s under stallmond, on the real clock.
demo-stallmond: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target stallmond-demo
	build/release/bin/stallmond-demo

# The wrist maps road through the companion at both ends of a paired link, on the demo's own virtual clock.
maps-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target maps-demo
	build/release/bin/maps-demo

# The crash copier at both ends of a paired link, on the demo's own virtual clock.
demo-ferrimond: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target ferrimond-demo
	build/release/bin/ferrimond-demo

tellis-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target tellis-demo
	build/release/bin/tellis-demo

# The key roll over simulated boots: 3,000 files with migrated content on a temporary root, each
# boot's word, steps and files rolled, until "roll complete after N boots (exit 0)".
trevad-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target trevad-bootsim
	build/release/bin/trevad-bootsim --files 3000 --migrate

tessovar-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target tessovar-demo
	build/release/bin/tessovar-demo

# The web-identity road in a fresh root: sign in through the extension, renew with the plug-in.
webidentity-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target webidentity-demo
	DEVICE_ROOT=$$(mktemp -d) build/release/bin/webidentity-demo

motravia-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target motravia-demo
	build/release/bin/motravia-demo

diag-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target diag-demo
	build/release/bin/diag-demo
# The session availability road: xpclaunch starts Tolvance for tolvance-check against the stand-in.
tolvance-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target tolvance-demo
	DEVICE_ROOT=$$(mktemp -d) build/release/bin/tolvance-demo

# The diagnostics screens driven as a process: every screen's dump and the host's calls.
diagnostics-screens: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target diagscreens_tests
	build/release/tests/diagscreens_tests

# The storage maintenance road: a purge, then Harbisk's scalars, in a fresh device root.
storage-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target storage-demo
	DEVICE_ROOT=$$(mktemp -d) build/release/bin/storage-demo

# The pinned formatter (.ci/packages): another version formats some lines differently.
CLANG_FORMAT ?= clang-format-14

format:
	@git ls-files '*.cpp' '*.h' | xargs $(CLANG_FORMAT) -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs $(CLANG_FORMAT) --dry-run -Werror

# The transfer agent's road: the stand-in, the launcher and the agent in a temporary device root.
.PHONY: zqk-demo
zqk-demo: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target zqk-demo
	build/release/bin/zqk-demo

# A whole diagnostics session as processes: phone and wrist roots, the server stand-in, the wrist's
# companion, xpclaunch starting Diagnostics for diagnostics-open, the terms agreed over the driver.
diagnostics-session: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target diagnostics-session
	build/release/bin/diagnostics-session
