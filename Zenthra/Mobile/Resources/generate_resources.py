#!/usr/bin/env python3
"""Writes the sign-on library's compiled-in string tables and images as C++ sources.

Usage: generate_resources.py <zenthra_resources.json> <output folder>

Every output depends only on the data file and this script, so a rerun writes the same bytes.
Images are drawn here (nothing is read from outside) and stored as PNG files built with zlib and
CRC-32 from the standard library.
"""

import json
import math
import os
import struct
import sys
import zlib

BANNER = "// Written by generate_resources.py from zenthra_resources.json; do not edit."

# ---------------------------------------------------------------------------------------------
# Data checks


class DataError(Exception):
    pass


def load(path):
    with open(path, encoding="utf-8") as handle:
        data = json.load(handle)
    for field in ("keys", "keySets", "languages", "tables", "images"):
        if field not in data:
            raise DataError(f"missing field {field!r}")
    return data


def identifier_ok(text):
    return text and (text[0].isalpha() or text[0] == "_") and all(c.isalnum() or c == "_" for c in text) \
        and text.isascii()


def table_rows(data, table):
    """The (key, value) rows of one table, in its key set's order."""
    keys = data["keys"]
    names = data["keySets"].get(table["keySet"])
    if names is None:
        raise DataError(f"table {table['identifier']}: unknown key set {table['keySet']!r}")
    language = table.get("language")
    texts = None if language is None else data["languages"].get(language)
    if language is not None and texts is None:
        raise DataError(f"table {table['identifier']}: unknown language {language!r}")
    rows = []
    for name in names:
        if name not in keys:
            raise DataError(f"key set {table['keySet']}: unknown key {name!r}")
        if texts is None:  # the English table: every value is its key
            value = keys[name]
        elif name in texts:
            value = texts[name]
        else:
            raise DataError(f"table {table['identifier']}: language {language} lacks {name!r}")
        rows.append((keys[name], value))
    if len({key for key, _ in rows}) != len(rows):
        raise DataError(f"table {table['identifier']}: a key appears twice")
    return rows


# ---------------------------------------------------------------------------------------------
# C++ text


def cpp_string(text):
    """A C++ string literal holding the UTF-8 bytes of text (octal escapes outside printable ASCII)."""
    out = ['"']
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '"\\':
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F and char != "?":
            out.append(char)
        else:
            out.append(f"\\{byte:03o}")
    out.append('"')
    return "".join(out)


def write_tables(data, tables):
    header = [BANNER, "// The string tables: one class per table, made known by ZTMLocale::initResources().",
              "#pragma once", "", "#include <ZTMResources.h>", ""]
    source = [BANNER, '#include "ZTMLocaleTables.h"', "", "#include <iterator>", "", "namespace {", "",
              "ZTMBaseLocale::Rows makeRows(const char *const (*rows)[2], size_t count) {",
              "    ZTMBaseLocale::Rows out;",
              "    for (size_t i = 0; i < count; ++i)",
              "        out.emplace(rows[i][0], rows[i][1]);",
              "    return out;",
              "}", "", "} // namespace", ""]
    for table in tables:
        ident = table["identifier"]
        cls = f"ZTMLocale_{ident}"
        header += [f"class {cls} : public ZTMLocale {{",
                   "public:",
                   f"    {cls}() : ZTMLocale(rows()) {{}}",
                   "    static ZTMBaseLocale::Rows rows();",
                   "    // Class initialisation: registers the table under its identifier.",
                   "    static void initialize();",
                   "};", ""]
        source.append(f"ZTMBaseLocale::Rows {cls}::rows() {{")
        source.append("    static const char *const kRows[][2] = {")
        for key, value in table_rows(data, table):
            source.append(f"        {{{cpp_string(key)},")
            source.append(f"         {cpp_string(value)}}},")
        source += ["    };", "    return makeRows(kRows, std::size(kRows));", "}", "",
                   f"void {cls}::initialize() {{ ZTMBaseLocale::registerTable({cpp_string(ident)}, &{cls}::rows); }}",
                   ""]
    return "\n".join(header) + "\n", "\n".join(source) + "\n"


def write_images(images, encoded):
    header = [BANNER, "// The embedded PNG images: one byte array and one class per image.", "#pragma once", "",
              "#include <ZTMResources.h>", "", "#include <cstddef>", ""]
    source = [BANNER, '#include "ZTMImages.h"', ""]
    for image in images:
        name = image["name"]
        png = encoded[name]
        header += [f"extern const unsigned char ZTM_{name}_bytes[{len(png)}];",
                   f"class ZTM_{name}_PNG : public ZTMImageResource {{",
                   "public:",
                   "    std::span<const unsigned char> bytes() const override { "
                   f"return std::span<const unsigned char>(ZTM_{name}_bytes); }}",
                   "    // Class initialisation: registers the class under its name.",
                   "    static void initialize();",
                   "};", ""]
        source.append(f"const unsigned char ZTM_{name}_bytes[{len(png)}] = {{")
        for start in range(0, len(png), 16):
            source.append("    " + ", ".join(f"0x{b:02x}" for b in png[start:start + 16]) + ",")
        source += ["};", "",
                   f"void ZTM_{name}_PNG::initialize() {{",
                   f'    ZTMResources::registerImageClass("ZTM_{name}_PNG", [] {{ return std::make_unique<ZTM_{name}_PNG>(); }});',
                   "}", ""]
    return "\n".join(header) + "\n", "\n".join(source) + "\n"


def write_registration(tables, images):
    lines = [BANNER, "// ZTMLocale::initResources: every table, then every image class, in the data's order.",
             '#include "ZTMImages.h"', '#include "ZTMLocaleTables.h"', "", "#include <mutex>", "",
             "void ZTMLocale::initResources() {",
             "    static std::once_flag once;",
             "    std::call_once(once, [] {"]
    lines += [f"        ZTMLocale_{t['identifier']}::initialize();" for t in tables]
    lines += [f"        ZTM_{i['name']}_PNG::initialize();" for i in images]
    lines += ["    });", "}", "",
              "const std::vector<std::string> &ZTMResources::tableIdentifiers() {",
              "    static const std::vector<std::string> identifiers = {"]
    lines += [f"        {cpp_string(t['identifier'])}," for t in tables]
    lines += ["    };", "    return identifiers;", "}", ""]
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Drawing. A picture is a function (x, y) -> (r, g, b, a) in 0..1 over the pixel square centred at
# (x, y); each pixel averages 4 x 4 samples so curved edges are smooth.

SAMPLES = 4


def clamp(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def rounded_rect_inside(x, y, left, top, right, bottom, radius):
    """Whether (x, y) lies in the rectangle with corners rounded by radius."""
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def capsule(width, height, cap, top_colour, bottom_colour, border, border_px):
    """A narrow control background: rounded ends of radius cap, a border, a vertical gradient; every
    column between the ends is the same, so stretching the column after the left cap is seamless."""
    radius = min(cap, height / 2)

    def paint(x, y):
        # Columns strictly inside the ends all look like the one at the left cap.
        if cap <= x < width - cap:
            x = cap + 0.5
        if not rounded_rect_inside(x, y, 0, 0, width, height, radius):
            return (0, 0, 0, 0)
        inner = rounded_rect_inside(x, y, border_px, border_px, width - border_px, height - border_px,
                                    max(radius - border_px, 0))
        if not inner:
            return border + (1.0,)
        return mix(top_colour, bottom_colour, y / height) + (1.0,)

    return paint


def logo(width, height, colour):
    """The library's mark: a drop-shaped emblem with a white cut-out bar."""

    def paint(x, y):
        u, v = x / width, y / height
        in_body = (u - 0.5) ** 2 / 0.2 + (v - 0.6) ** 2 / 0.16 <= 1 or \
            (abs(u - 0.5) < (0.6 - v) * 0.55 and 0.05 < v < 0.6)
        if not in_body:
            return (0, 0, 0, 0)
        if 0.3 < u < 0.7 and 0.55 < v < 0.68:
            return (1, 1, 1, 1)
        return colour + (1.0,)

    return paint


def emblem(size, colour):
    """The unused large logo: a ring with a bar."""

    def paint(x, y):
        d = math.hypot(x - size / 2, y - size / 2) / (size / 2)
        if 0.7 <= d <= 0.95 or (d < 0.7 and abs(y - size / 2) < size * 0.08):
            return colour + (1.0,)
        return (0, 0, 0, 0)

    return paint


def header_bar(width, height):
    return lambda x, y: mix((0.25, 0.45, 0.75), (0.10, 0.25, 0.55), y / height) + (1.0,)


def stripes(size):
    return lambda x, y: (0.85, 0.87, 0.90, 1.0) if int((x + y) / 6) % 2 == 0 else (0.80, 0.82, 0.86, 1.0)


def solid(colour):
    return lambda x, y: colour + (1.0,)


def rounded_square(size, colour):
    def paint(x, y):
        return colour + (1.0,) if rounded_rect_inside(x, y, 1, 1, size - 1, size - 1, size / 5) else (0, 0, 0, 0)

    return paint


def help_button(size, colour):
    """A round button with a question mark."""

    def paint(x, y):
        d = math.hypot(x - size / 2, y - size / 2) / (size / 2)
        if d > 0.95:
            return (0, 0, 0, 0)
        u, v = x / size, y / size
        arc = abs(math.hypot(u - 0.5, v - 0.38) - 0.14) < 0.045 and not (v > 0.38 and u < 0.5)
        stem = abs(u - 0.5) < 0.045 and 0.5 <= v <= 0.62
        dot = math.hypot(u - 0.5, v - 0.74) < 0.055
        return (1, 1, 1, 1) if arc or stem or dot else colour + (1.0,)

    return paint


def picture(image):
    kind = image["drawing"]
    w, h = image["width"], image["height"]
    scale = image.get("scale", 1)
    colour = tuple(image.get("colour", (0.2, 0.4, 0.8)))
    if kind == "capsule":
        return capsule(w, h, image["leftCapPoints"] * scale, tuple(image["top"]), tuple(image["bottom"]),
                       tuple(image["border"]), scale)
    if kind == "logo":
        return logo(w, h, colour)
    if kind == "emblem":
        return emblem(w, colour)
    if kind == "header":
        return header_bar(w, h)
    if kind == "stripes":
        return stripes(w)
    if kind == "solid":
        return solid(colour)
    if kind == "roundedSquare":
        return rounded_square(w, colour)
    if kind == "helpButton":
        return help_button(w, colour)
    raise DataError(f"image {image['name']}: unknown drawing {kind!r}")


def render(image):
    paint = picture(image)
    w, h = image["width"], image["height"]
    rgba = image["colourType"] == "RGBA"
    if image["colourType"] not in ("RGB", "RGBA"):
        raise DataError(f"image {image['name']}: colour type must be RGB or RGBA")
    rows = []
    for py in range(h):
        row = bytearray([0])  # filter type None
        for px in range(w):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = paint(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3] / (SAMPLES * SAMPLES)
            colour = [0.0, 0.0, 0.0] if total[3] == 0 else [c / total[3] for c in total[:3]]
            row += bytes(round(clamp(c) * 255) for c in colour)
            if rgba:
                row.append(round(clamp(alpha) * 255))
        rows.append(bytes(row))
    return png(w, h, 6 if rgba else 2, b"".join(rows))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png(width, height, colour_type, raw):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


# ---------------------------------------------------------------------------------------------


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as handle:
        handle.write(text)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: generate_resources.py <zenthra_resources.json> <output folder>\n")
        return 2
    try:
        data = load(argv[1])
        tables = data["tables"]
        images = data["images"]
        for name in [t["identifier"] for t in tables] + [i["name"] for i in images]:
            if not identifier_ok(name):
                raise DataError(f"{name!r} cannot name a class")
        if len({t["identifier"] for t in tables}) != len(tables) or len({i["name"] for i in images}) != len(images):
            raise DataError("a table or image name appears twice")
        encoded = {image["name"]: render(image) for image in images}
        table_header, table_source = write_tables(data, tables)
        image_header, image_source = write_images(images, encoded)
        registration = write_registration(tables, images)
    except (DataError, KeyError, TypeError, ValueError) as error:
        sys.stderr.write(f"generate_resources.py: {error}\n")
        return 1
    os.makedirs(argv[2], exist_ok=True)
    write(os.path.join(argv[2], "ZTMLocaleTables.h"), table_header)
    write(os.path.join(argv[2], "ZTMLocaleTables.cpp"), table_source)
    write(os.path.join(argv[2], "ZTMImages.h"), image_header)
    write(os.path.join(argv[2], "ZTMImages.cpp"), image_source)
    write(os.path.join(argv[2], "ZTMResourceRegistration.cpp"), registration)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
