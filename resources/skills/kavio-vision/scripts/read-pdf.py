#!/usr/bin/env python3
"""Reads a PDF: the text layer when it has one, else page images through see-image.mjs.

python3 read-pdf.py FILE [--pages 1-3] [--ocr]
Prints one JSON object: {"ok", "method", "pages", "text"} or {"ok": false, "error"}.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


def out(obj, code=0):
    print(json.dumps(obj, ensure_ascii=False))
    sys.exit(code)


def page_range(wanted, total):
    if not wanted:
        return list(range(1, total + 1))
    pages = []
    for part in wanted.split(","):
        if "-" in part:
            a, b = part.split("-", 1)
            pages.extend(range(int(a), int(b) + 1))
        elif part.strip():
            pages.append(int(part))
    return [p for p in pages if 1 <= p <= total]


def text_layer(path, wanted):
    try:
        from pypdf import PdfReader  # type: ignore

        reader = PdfReader(path)
        pages = page_range(wanted, len(reader.pages))
        return len(reader.pages), "\n\n".join(reader.pages[p - 1].extract_text() or "" for p in pages)
    except ImportError:
        pass
    if shutil.which("pdftotext"):
        args = ["pdftotext", "-layout"]
        if wanted and "-" in wanted and "," not in wanted:
            a, b = wanted.split("-", 1)
            args += ["-f", a, "-l", b]
        r = subprocess.run(args + [path, "-"], capture_output=True, text=True)
        if r.returncode == 0:
            return r.stdout.count("\f") or 1, r.stdout
    return 0, ""


def ocr(path, wanted):
    if not shutil.which("pdftoppm"):
        out({"ok": False, "error": "这是扫描件，逐页识别需要 pdftoppm（poppler-utils）"}, 1)
    see = os.path.join(os.path.dirname(os.path.abspath(__file__)), "see-image.mjs")
    texts = []
    with tempfile.TemporaryDirectory() as tmp:
        args = ["pdftoppm", "-r", "150", "-png"]
        if wanted and "-" in wanted and "," not in wanted:
            a, b = wanted.split("-", 1)
            args += ["-f", a, "-l", b]
        subprocess.run(args + [path, os.path.join(tmp, "p")], check=True)
        for name in sorted(os.listdir(tmp)):
            r = subprocess.run(["node", see, os.path.join(tmp, name)], capture_output=True, text=True)
            try:
                texts.append(json.loads(r.stdout.strip().splitlines()[-1]).get("text", ""))
            except (ValueError, IndexError):
                texts.append("")
    return len(texts), "\n\n".join(texts)


def main():
    argv = sys.argv[1:]
    files = [a for i, a in enumerate(argv) if not a.startswith("--") and (i == 0 or argv[i - 1] != "--pages")]
    if not files:
        out({"ok": False, "error": "用法：python3 read-pdf.py 文件.pdf [--pages 1-3] [--ocr]"}, 2)
    path = files[0]
    if not os.path.isfile(path):
        out({"ok": False, "error": f"找不到文件：{path}"}, 1)
    wanted = argv[argv.index("--pages") + 1] if "--pages" in argv else ""
    if "--ocr" not in argv:
        pages, text = text_layer(path, wanted)
        if len(text.strip()) > 20:
            out({"ok": True, "method": "text", "pages": pages, "text": text})
    pages, text = ocr(path, wanted)
    out({"ok": True, "method": "ocr", "pages": pages, "text": text})


if __name__ == "__main__":
    main()
