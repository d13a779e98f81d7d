// runBayesTestWithTestCase:probabilityData: with K = 5 modes, I = 4 microphones and O = 3 outputs
// (78,125 possibilities), 60 measurements and a likelihood table from a fixed seed, against a
// vectorised NumPy version (the same priors, updates, reset to 0.1 and tie to the later) on the same
// data in the same run, median of 5 each. "input" and "output" must agree.
#include "../audio_xcorr/numpy_run.h"
#include "../bench_timing.h"

#include <VKRBayesTest.h>

#include <foundation/json.h>

#include <cstdio>
#include <random>

namespace {

using platform::Value;

// Makes one reproducible problem, solves it with NumPy and with the C++ class, and reports a speed
// only when the answers match. main draws all the data from one generator, hands it to the script
// as data.json, reads back a time and an answer, then times its own rounds on the same values. The
// script numbers a possibility as a * B + b, where the base-K digits of a are the inputs' modes
// and those of b the outputs' modes. With K = 5, A is 625 and B is 125, so index 130 means a = 1,
// b = 5: input 0 and output 1 have mode 1, the others mode 0.
const char *kScript = R"PY(
import sys, time, json
import numpy as np
folder = sys.argv[1]
data = json.load(open(folder + '/data.json'))
modes, priors, table, meas = data['modes'], data['priors'], data['table'], data['measurements']
I, O = data['inputs'], data['outputs']
def run():
    keys = sorted(modes)
    K = len(keys)
    A, B = K ** I, K ** O
    a = np.repeat(np.arange(A), B)
    b = np.tile(np.arange(B), A)
    ind = [(a // K ** j) % K for j in range(I)]
    outd = [(b // K ** j) % K for j in range(O)]
    pri = np.array([priors.get(k, 1.0) for k in keys])
    p = np.ones(A * B)
    for j in range(I):
        p = p * pri[ind[j]]
    for j in range(O):
        p = p * pri[outd[j]]
    for o, i, f, db in meas:
        d = str(int(db))
        L = np.array([[table.get('%d,%d,%s,%s,%s' % (o, i, f, keys[om], keys[im]), {}).get(d, 0.0)
                       for im in range(K)] for om in range(K)])
        p = p * L[outd[o], ind[i]]
        s = p.sum()
        p = p / s if s > 0 else np.full(p.shape, 0.1)
    best = len(p) - 1 - int(np.argmax(p[::-1]))
    ia, ob = best // B, best % B
    return ([modes[keys[(ia // K ** j) % K]] for j in range(I)], [modes[keys[(ob // K ** j) % K]] for j in range(O)])
times = []
for _ in range(5):
    t = time.perf_counter()
    answer = run()
    times.append(time.perf_counter() - t)
times.sort()
print('%.9f %s' % (times[2], json.dumps({'input': answer[0], 'output': answer[1]}, separators=(',', ':'))))
)PY";

} // namespace

int main() {
    const uint32_t inputs = 4, outputs = 3;
    const char *keys[] = {"a", "b", "c", "d", "e"};
    // Priors, levels and table entries all come from this one engine, so adding, removing or
    // reordering a draw changes everything drawn after it.
    std::mt19937 random(37);
    std::uniform_real_distribution<double> unit(0.01, 1.0);
    Value::Dictionary modes, priors;
    // The letters are the keys that priors and table use; the numbers 0 to 4 are what the answers
    // hold.
    for (int m = 0; m < 5; ++m) {
        modes[keys[m]] = Value(int64_t(m));
        priors[keys[m]] = Value(unit(random));
    }
    // 60 measurements: every output and microphone with five files, levels from -10 to 40 dB.
    std::vector<Diagnostics::VKRDecibelResult> testCase;
    Value::Array measurements;
    std::uniform_real_distribution<float> level(-10, 40);
    for (uint32_t f = 0; f < 5; ++f)
        for (uint32_t o = 0; o < outputs; ++o)
            for (uint32_t i = 0; i < inputs; ++i) {
                const std::string file = "f" + std::to_string(f) + ".wav";
                const float db = level(random);
                // The test case takes the input first, while the JSON row below puts the output
                // first, because the script unpacks each row as output, input, file, level.
                testCase.emplace_back(i, o, file, db);
                // The float is widened, not drawn again, so both sides start from the same level.
                // The script cuts it toward zero to find its table key: -3.7 looks up "-3".
                measurements.push_back(Value::array({int64_t(o), int64_t(i), file, double(db)}));
            }
    // Each measurement key and mode pair: likelihoods for a random third of the levels.
    Value::Dictionary table;
    // The script builds its keys as output, input, file, output mode, input mode, for example
    // "2,3,f1.wav,a,b". stringValue has to supply the first three parts in that form, or the
    // script's lookups find nothing and count as 0. There are 60 * 25 = 1,500 entries.
    for (const auto &m : testCase)
        for (const char *om : keys)
            for (const char *im : keys) {
                Value::Dictionary entry;
                // A level left out counts as likelihood 0 in the script. With about two thirds
                // missing, the products can all reach 0, which is the case where the script resets
                // each possibility to 0.1.
                for (int db = -10; db <= 40; ++db)
                    if (random() % 3 == 0)
                        entry[std::to_string(db)] = Value(unit(random));
                table[m.stringValue() + "," + om + "," + im] = Value(std::move(entry));
            }
    const Value tableValue(std::move(table));

    bench::AudioScratch scratch;
    auto json = platform::json::write(Value::dictionary({{"modes", Value(modes)},
                                                         {"priors", Value(priors)},
                                                         {"table", tableValue},
                                                         {"measurements", Value(std::move(measurements))},
                                                         {"inputs", int64_t(inputs)},
                                                         {"outputs", int64_t(outputs)}}));
    scratch.write("data.json", json.value());
    const std::string printed = scratch.python(kScript);
    double numpy = 0;
    char answer[512] = {};
    // %511s stops at white space, so the script writes its JSON with no spaces after commas and
    // colons. The width leaves one byte of the buffer for the terminator.
    if (std::sscanf(printed.c_str(), "%lf %511s", &numpy, answer) != 2) {
        std::fprintf(stderr, "bench bayes_inference: the NumPy run answered nothing usable\n");
        return 1;
    }
    std::optional<Value> ours;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i)
        times.push_back(bench::secondsOf([&] {
            // Construction is inside the timer because the script's run also builds its index
            // arrays and priors afresh each time.
            Diagnostics::VKRBayesTest bayes(inputs, outputs, Value(modes), Value(priors));
            ours = bayes.runBayesTestWithTestCase(testCase, tableValue);
        }));
    const double oursSeconds = bench::median(times);
    auto theirs = platform::json::read(answer);
    // The parsed values are compared, not the text, so key order and number layout in the JSON
    // don't matter. A mismatch ends the run before any ratio is printed.
    if (!ours || !theirs.ok() || (*ours)["input"] != (*theirs)["input"] ||
        (*ours)["output"] != (*theirs)["output"]) {
        std::fprintf(stderr, "bench bayes_inference: ours %s, NumPy's %s\n",
                     ours ? ours->description().c_str() : "none", answer);
        return 1;
    }
    std::printf("bench bayes_inference: ratio %.2f (ours %.1f ms, numpy %.1f ms; 78,125 possibilities, 60 "
                "measurements, answer %s)\n",
                numpy / oursSeconds, oursSeconds * 1e3, numpy * 1e3, answer);
    return 0;
}
