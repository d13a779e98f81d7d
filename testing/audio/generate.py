#!/usr/bin/env python3
"""The audio test's fixtures: the sweeps, the likelihood table, the command data and the devices.

Run from the tree's root: python3 testing/audio/generate.py. The table comes from the acoustic
model of "phone.plist": a path's expected level is 10*log10(volume * gains * E), E the correlation of
the band-pass-filtered sweep with itself; "weak" takes the gain down 20 dB, "dead" hears noise only.
"""
import math, plistlib, struct, json, os, copy

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 44100
VOLUME = 0.5
MODES = {"working": 0, "weak": 3, "dead": 2}
MICS = ["bott", "fron", "back"]


def sweep(seconds):
    n = int(RATE * seconds)
    f0, f1 = 500.0, 8000.0
    k = math.log(f1 / f0)
    return [0.5 * math.sin(2 * math.pi * f0 * seconds / k * (math.exp(k * i / n) - 1)) for i in range(n)]


def wav(samples):
    data = b"".join(struct.pack("<h", max(-32768, min(32767, round(s * 32768)))) for s in samples)
    return b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data


def bandpass(samples, f0=2000.0, octaves=4.0):
    w0 = 2 * math.pi * f0 / RATE
    alpha = math.sin(w0) * math.sinh(math.log(2) / 2 * octaves * w0 / math.sin(w0))
    a0 = 1 + alpha
    b0, b2, a1, a2 = alpha / a0, -alpha / a0, -2 * math.cos(w0) / a0, (1 - alpha) / a0
    x1 = x2 = y1 = y2 = 0.0
    out = []
    for x in samples:
        y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        out.append(y)
    return out


def quantised(samples):
    return [max(-32768, min(32767, round(s * 32768))) / 32768 for s in samples]


def device(base, audio, inputs):
    d = copy.deepcopy(base)
    d["audio"] = {"muted": False, "outputs": ["Receiver"], "volume": 0.25, "inputs": inputs}
    d["Audio"] = audio
    return d


def main():
    with open(os.path.join(HERE, "../hardware/devices/phone.plist"), "rb") as f:
        base = plistlib.load(f)
    sources = [{"identifier": m, "name": m} for m in MICS] + [{"identifier": "all ", "name": "all"}]
    inputs = [{"portType": "MicrophoneBuiltIn", "name": "Built-In Microphone", "dataSources": sources}]
    model = {"outputs": {"receiver": {"delay": 1200, "gain": 0.3}, "speaker": {"delay": 1500, "gain": 0.8}},
             "microphones": {"bott": {"delay": 1000, "gain": 0.9}, "fron": {"delay": 900, "gain": 0.7},
                             "back": {"delay": 1100, "gain": 0.5}},
             "noise": 0.0005, "seed": 7}
    dead_speaker = copy.deepcopy(model)
    dead_speaker["outputs"]["speaker"]["gain"] = 0.0
    dead_mic = copy.deepcopy(model)
    dead_mic["microphones"]["fron"]["gain"] = 0.0
    for name, m in (("phone", model), ("dead-speaker", dead_speaker), ("dead-mic", dead_mic)):
        with open(os.path.join(HERE, name + ".plist"), "wb") as f:
            plistlib.dump(device(base, m, inputs), f)

    files = {"sweep-1s.wav": 1.0, "sweep-3s.wav": 3.0}
    table = {}
    for name, seconds in files.items():
        s = quantised(sweep(seconds))
        with open(os.path.join(HERE, "assets", name), "wb") as f:
            f.write(wav(s))
        filtered = bandpass(s)
        used = len(s) - 3000
        energy = sum(filtered[p] * s[p] for p in range(used))
        for output, out_name in ((0, "receiver"), (1, "speaker")):
            for i, mic in enumerate(MICS):
                gain = model["outputs"][out_name]["gain"] * model["microphones"][mic]["gain"]
                for om in MODES:
                    for im in MODES:
                        likelihood = {}
                        if om == "dead" or im == "dead":
                            # Noise only: a broad spread, and the value of no correlation at all.
                            for db in range(-40, 11):
                                likelihood[str(db)] = 0.5 / 51
                            likelihood["-200"] = 0.5
                        else:
                            g = gain * (0.1 if om == "weak" else 1) * (0.1 if im == "weak" else 1)
                            mean = 10 * math.log10(VOLUME * g * energy)
                            weights = {db: math.exp(-((db + 0.5 - mean) ** 2) / (2 * 2.0 ** 2))
                                       for db in range(int(mean) - 10, int(mean) + 11)}
                            total = sum(weights.values())
                            likelihood = {str(db): w / total * 0.99 for db, w in weights.items()}
                        table["%d,%d,%s,%s,%s" % (output, i, name, om, im)] = likelihood
    with open(os.path.join(HERE, "assets", "likelihood.plist"), "wb") as f:
        plistlib.dump(table, f, fmt=plistlib.FMT_BINARY)

    entry = lambda n: {"name": n, "volume": VOLUME}
    command = {"parameters": {
        "requiredFiles": list(files) + ["likelihood.plist"],
        "audioFilesPerOutputComponent": [[entry(n) for n in files], [entry(n) for n in files]],
        "sequentialAudioInput": True, "sendRawData": False, "probabilityFile": "likelihood.plist",
        "componentStatusCodes": MODES,
        "initialDistribution": {"working": 0.9, "weak": 0.05, "dead": 0.05},
        "accessoryModelNumbers": []}}
    with open(os.path.join(HERE, "3909.json"), "w") as f:
        json.dump(command, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
