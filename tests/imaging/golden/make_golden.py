#!/usr/bin/env python3
"""Writes the golden pictures of the image operation tests.

An implementation of the operations of its own, in plain Python, written from
the rules (centre-aligned bilinear resampling in 32-bit floats, the
square-to-quadrilateral warp in doubles, the hashed fill noise, the feathered
paste), so that the C++ engine is checked against a second reading of the
rules rather than against its own output. Run it from this folder:
    python3 make_golden.py
"""
import math
import struct
import zlib


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def round_half_away(v):
    if v <= 0:
        return 0
    if v >= 255:
        return 255
    w = math.floor(v)
    return int(w + (1 if v - w >= 0.5 else 0))


def write_png(path, w, h, px):
    raw = b"".join(b"\0" + bytes(px[(y * w) * 4:(y * w + w) * 4]) for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def source():
    w, h = 23, 17
    px = []
    for y in range(h):
        for x in range(w):
            px += [(x * 37 + y * 11) % 256, (x * x + 3 * y * y) % 256, (x * y * 7) % 256, 255 - ((x + y) * 9) % 256]
    return w, h, px


def crop(img, x, y, cw, ch):
    w, h, px = img
    out = []
    for r in range(ch):
        out += px[((y + r) * w + x) * 4:((y + r) * w + x + cw) * 4]
    return cw, ch, out


def resize(img, nw, nh):
    W, H, px = img

    def taps(n, size):
        t = []
        for d in range(n):
            s = f32(f32(f32(f32(d) + 0.5) * size) / n) - 0.5
            s = f32(s)
            i0 = max(int(math.floor(s)), 0)
            i1 = min(i0 + 1, size - 1)
            t.append((i0, i1, min(max(f32(s - i0), 0.0), 1.0)))
        return t

    xs, ys = taps(nw, W), taps(nh, H)
    out = []
    for (y0, y1, fy) in ys:
        gy = f32(1 - fy)
        for (x0, x1, fx) in xs:
            gx = f32(1 - fx)
            for k in range(4):
                a, b = px[(y0 * W + x0) * 4 + k], px[(y0 * W + x1) * 4 + k]
                c, d = px[(y1 * W + x0) * 4 + k], px[(y1 * W + x1) * 4 + k]
                top = f32(f32(f32(a * gx) + f32(b * fx)) * gy)
                bot = f32(f32(f32(c * gx) + f32(d * fx)) * fy)
                out.append(round_half_away(f32(top + bot)))
    return nw, nh, out


def warp(img, q, ow, oh):
    W, H, px = img
    (x0, y0), (x1, y1), (x2, y2), (x3, y3) = q
    sx, sy = x0 - x1 + x2 - x3, y0 - y1 + y2 - y3
    dx1, dx2, dy1, dy2 = x1 - x2, x3 - x2, y1 - y2, y3 - y2
    det = dx1 * dy2 - dy1 * dx2
    g = (sx * dy2 - dx2 * sy) / det
    hh = (dx1 * sy - sx * dy1) / det
    a, b, c = x1 - x0 + g * x1, x3 - x0 + hh * x3, x0
    d, e, f = y1 - y0 + g * y1, y3 - y0 + hh * y3, y0
    out = []
    for oy in range(oh):
        v = (oy + 0.5) / oh
        for ox in range(ow):
            u = (ox + 0.5) / ow
            den = g * u + hh * v + 1
            X = min(max((a * u + b * v + c) / den, 0.0), W - 1.0)
            Y = min(max((d * u + e * v + f) / den, 0.0), H - 1.0)
            ix0, iy0 = int(math.floor(X)), int(math.floor(Y))
            ix1, iy1 = min(ix0 + 1, W - 1), min(iy0 + 1, H - 1)
            fx, fy = X - ix0, Y - iy0
            for k in range(4):
                p00, p01 = px[(iy0 * W + ix0) * 4 + k], px[(iy0 * W + ix1) * 4 + k]
                p10, p11 = px[(iy1 * W + ix0) * 4 + k], px[(iy1 * W + ix1) * 4 + k]
                val = ((p00 * (1 - fx) + p01 * fx) * (1 - fy)) + ((p10 * (1 - fx) + p11 * fx) * fy)
                out.append(round_half_away(val))
    return ow, oh, out


def fill(img, rx, ry, rw, rh, rgb, strength):
    W, H, px = img
    px = list(px)
    for y in range(ry, ry + rh):
        for x in range(rx, rx + rw):
            hsh = ((x * 73856093) & 0xFFFFFFFF) ^ ((y * 19349663) & 0xFFFFFFFF)
            for k in range(3):
                noise = 0.0
                if strength > 0.5:
                    hk = hsh ^ ((k * 83492791) & 0xFFFFFFFF)
                    noise = ((hk % 1000) / 1000.0 - 0.5) * 2 * strength
                px[(y * W + x) * 4 + k] = int(min(max(rgb[k] + noise, 0), 255))
            px[(y * W + x) * 4 + 3] = 255
    return W, H, px


def composite(base, patch, place, core, feather, shift):
    W, H, bpx = base
    pw, ph, ppx = patch
    out = list(bpx)
    L, T = core[0] - place[0], core[1] - place[1]
    R, B = L + core[2], T + core[3]
    for py in range(ph):
        for px_ in range(pw):
            dx = max(L - px_, px_ - R, 0)
            dy = max(T - py, py - B, 0)
            a = min(max(1 - math.sqrt(dx * dx + dy * dy) / feather, 0.0), 1.0)
            bx, by = place[0] + px_, place[1] + py
            if a <= 0 or bx < 0 or by < 0 or bx >= W or by >= H:
                continue
            for k in range(3):
                v = min(max(ppx[(py * pw + px_) * 4 + k] + shift[k], 0.0), 255.0)
                base_v = out[(by * W + bx) * 4 + k]
                blended = v * a + base_v * (1 - a)
                out[(by * W + bx) * 4 + k] = min(255, int(math.floor(blended + 0.5)))
    return W, H, out


def main():
    src = source()
    write_png("source.png", *src)
    write_png("crop.png", *crop(src, 0, 3, 10, 9))  # {x: -3.4, y: 2.5, w: 10, h: 9}
    small = resize(src, 9, 7)
    write_png("resize_down.png", *small)
    write_png("resize_up.png", *resize(src, 40, 31))
    write_png("warp.png", *warp(src, [(2.5, 1.0), (20.0, 3.25), (19.0, 15.0), (1.0, 14.5)], 16, 12))
    write_png("fill_noise.png", *fill(src, 4, 3, 10, 8, (0x33, 0x66, 0xCC), 10))
    write_png("composite.png", *composite(src, small, (6, 4), (8, 5, 4, 3), 3.0, (10, -20, 5.5)))


if __name__ == "__main__":
    main()
