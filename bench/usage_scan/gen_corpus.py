#!/usr/bin/env python3
"""Writes a Claude Code session-log history of a chosen size under a home folder.

Usage: gen_corpus.py --home DIR [--size-mib 500] [--span-days 35] [--seed 1]
                     [--sessions N] [--resumed N] [--prefill SHARE]

Layout, as the tool writes it:
  DIR/.claude/projects/<cwd with "/" as "-">/<session uuid>.jsonl
  DIR/.claude/projects/<...>/<session uuid>/subagents/agent-<id>.jsonl   (sub-agents)

Records are compact JSON, one per line, in the order and shape the tool writes:
a user prompt, then assistant replies, each reply written as one line per content
block (thinking, text, tool_use) that all repeat the same message.id, requestId
and final usage; a streamed reply (--prefill, the share of replies, 0.6 unless
given) has one or two records before its blocks whose output_tokens is a
partial count, 1 for the first; tool results come back as user lines carrying the command's output
twice (message.content and toolUseResult), so they hold most of the bytes. Now
and then: summary, file-history-snapshot and compact_boundary lines, interrupted
turns answered by a "<synthetic>" reply with all-zero usage, and tool output
that itself quotes log lines (the words "assistant" and "usage" inside a user
record). A few sessions are resumed ones: the file starts with a copy of an
earlier session's lines (same ids, usage and timestamps), so one reply sits in
two files (--resumed N makes exactly N sessions resumed ones). --sessions N
writes N session files whose sizes add up to --size-mib. Timestamps fall in
the last --span-days days, never in the future; a file's modification time is
its last record's.

Beside .claude it writes DIR/corpus-truth.json: per UTC date and model, the
token sums with each (message.id, requestId) reply counted once at its final
size ("by_day"), counted once by its first record, the partial one of a
streamed reply ("first_by_day"), and counting every line of every file
("raw_by_day"); a total that matches one of the latter shows which rule a
count followed.
"""
import argparse
import datetime as dt
import json
import os
import random
import string
import sys
import time

MIB = 1 << 20
# Size of one session file in a long-used history, by quantile (bytes). Most
# sessions are a few hundred kilobytes; a few grow to tens of megabytes.
FILE_SIZE_QUANTILES = [
    (0.00, 300),
    (0.50, 100_000),
    (0.75, 230_000),
    (0.90, 650_000),
    (0.95, 1_500_000),
    (0.99, 5_400_000),
    (1.00, 80_000_000),
]
AVERAGE_FILE_BYTES = 400_000
# Share of sessions resumed from an earlier one of the same project.
RESUME_SHARE = 0.08

MODELS = [  # (name, weight)
    ("claude-sonnet-4-5-20250929", 55),
    ("claude-opus-4-1-20250805", 15),
    ("claude-opus-4-5-20251101", 15),
    ("claude-haiku-4-5-20251001", 10),
    ("claude-sonnet-4-20250514", 5),
]
SUBAGENT_MODELS = ["claude-haiku-4-5-20251001", "claude-sonnet-4-5-20250929"]
VERSIONS = ["2.0.14", "2.0.27", "2.0.37", "2.0.55", "2.1.3"]
PROJECTS = [
    "kavio-web", "billing-service", "infra/terraform", "mobile-app", "data-pipeline",
    "docs-site", "auth-gateway", "ml-experiments", "search-indexer", "cli-tools",
    "notebook", "payments/api", "payments/worker", "design-system", "scratch",
    "monorepo/packages/server", "monorepo/packages/client", "etl-jobs", "blog", "dotfiles",
]
TOOLS = ["Bash", "Read", "Edit", "Grep", "Glob", "Write", "TodoWrite", "WebFetch"]
B62 = string.ascii_letters + string.digits

# Text the bodies are cut from: code, prose, Chinese, shell output, quoted JSON.
POOL_PARTS = [
    "def handle(request):\n    if not request.user:\n        raise PermissionError(\"denied\")\n    return {\"ok\": True}\n",
    "fn main() {\n    let args: Vec<String> = std::env::args().collect();\n    println!(\"{:?}\", args);\n}\n",
    "SELECT id, created_at, amount FROM invoices WHERE status = 'open' ORDER BY created_at DESC LIMIT 50;\n",
    "The failing test expects the retry counter to reset after a successful call, but the client keeps it across sessions. ",
    "I'll look at the configuration loader first, then check how the environment overrides are applied. ",
    "这个函数在并发调用时会重复写入缓存，需要先加锁再检查。我们把读取和写入放到同一个临界区里。",
    "修复完成：测试全部通过，构建时间从 42 秒降到 31 秒。",
    "$ npm test\n\n> jest --runInBand\n\nPASS src/util.test.ts (3.2 s)\nFAIL src/api.test.ts\n  ● fetches users › returns 404\n",
    "drwxr-xr-x  5 dev dev  4096 Mar  3 10:12 src\n-rw-r--r--  1 dev dev 18231 Mar  3 10:12 package-lock.json\n",
    "error[E0502]: cannot borrow `self.items` as mutable because it is also borrowed as immutable\n   --> src/lib.rs:88:9\n",
    "\t\"path\": \"C:\\\\Users\\\\dev\\\\project\\\\file.txt\", \"emoji\": \"✅\", \"quote\": \"she said \\\"hi\\\"\"\n",
    "diff --git a/src/app.ts b/src/app.ts\n@@ -12,7 +12,9 @@ export function start() {\n-  const port = 3000;\n+  const port = Number(process.env.PORT ?? 3000);\n",
    "Traceback (most recent call last):\n  File \"main.py\", line 14, in <module>\n    run()\nKeyError: 'usage'\n",
    "| name | tokens | cost |\n|---|---|---|\n| assistant replies | 12,400 | $0.37 |\n",
]
# A tool output that quotes a session log: the words a quick substring test
# looks for, inside a user record.
QUOTED_LOG = ('{"type":"assistant","message":{"id":"msg_01QuotedExample","model":"claude-sonnet-4-5-20250929",'
              '"usage":{"input_tokens":12,"output_tokens":345,"cache_creation_input_tokens":0,'
              '"cache_read_input_tokens":999}},"requestId":"req_quoted"}\n')


def build_pool(rng, size=1 << 21):
    parts, total = [], 0
    while total < size:
        p = rng.choice(POOL_PARTS)
        parts.append(p)
        total += len(p)
    return "".join(parts)


class Truth:
    def __init__(self):
        self.by_day = {}
        self.first_by_day = {}
        self.raw_by_day = {}

    @staticmethod
    def _add(table, day, model, usage, times):
        row = table.setdefault(day, {}).setdefault(model, [0, 0, 0, 0, 0])
        row[0] += usage["input_tokens"] * times
        row[1] += usage["output_tokens"] * times
        row[2] += usage["cache_creation_input_tokens"] * times
        row[3] += usage["cache_read_input_tokens"] * times
        row[4] += times

    def reply(self, day, model, usage, records):
        """A reply: its final usage, then its records' usages as written."""
        self._add(self.by_day, day, model, usage, 1)
        self._add(self.first_by_day, day, model, records[0], 1)
        for record in records:
            self._add(self.raw_by_day, day, model, record, 1)

    def copied(self, day, model, usage, records):
        """A reply written again by a resumed session: once is already counted."""
        for record in records:
            self._add(self.raw_by_day, day, model, record, 1)


class Writer:
    """One session file: knows its project, session and clock."""

    def __init__(self, gen, path, cwd, session_id, start, step, end, agent_id=None, model=None):
        self.gen, self.path, self.cwd, self.sid = gen, path, cwd, session_id
        self.t, self.step, self.end = start, step, end
        self.agent_id = agent_id
        self.rng = gen.rng
        self.model = model or gen.pick_model()
        self.version = self.rng.choice(VERSIONS)
        self.branch = self.rng.choice(["main", "main", "dev", "feature/usage", "fix/retry"])
        self.parent = None
        self.lines = []
        self.bytes = 0
        self.last_t = start
        self.replies = []  # (date, model, final usage, usages of its records) of each reply written here
        self.cache_ctx = self.rng.randint(8_000, 30_000)  # the cached prompt so far

    # -- clock -------------------------------------------------------------------
    def tick(self, scale=1.0):
        self.t = min(self.t + self.step * scale * self.rng.uniform(0.2, 1.8), self.end)
        return self.t

    @staticmethod
    def stamp(t):
        return dt.datetime.fromtimestamp(t, dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + \
            f"{int((t % 1) * 1000):03d}Z"

    # -- output ------------------------------------------------------------------
    def emit(self, record, t):
        line = json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n"
        data = line.encode()
        self.lines.append(data)
        self.bytes += len(data)
        self.last_t = max(self.last_t, t)

    def flush(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "wb") as f:
            f.write(b"".join(self.lines))
        os.utime(self.path, (self.last_t, self.last_t))
        n, size = sum(chunk.count(b"\n") for chunk in self.lines), self.bytes
        self.lines = []
        return n, size

    def head(self):
        rec = {"parentUuid": self.parent, "isSidechain": self.agent_id is not None, "userType": "external",
               "cwd": self.cwd, "sessionId": self.sid, "version": self.version, "gitBranch": self.branch}
        if self.agent_id:
            rec["agentId"] = self.agent_id
        return rec

    # -- records -----------------------------------------------------------------
    def user_prompt(self, text):
        t = self.tick(3)
        if self.agent_id is None and self.rng.random() < 0.6:
            mid = self.gen.uuid()
            self.emit({"type": "file-history-snapshot", "messageId": mid,
                       "snapshot": {"messageId": mid, "trackedFileBackups": {}, "timestamp": self.stamp(t)},
                       "isSnapshotUpdate": False}, t)
        u = self.gen.uuid()
        rec = self.head()
        rec.update({"type": "user", "message": {"role": "user", "content": text}, "uuid": u,
                    "timestamp": self.stamp(t)})
        self.emit(rec, t)
        self.parent = u

    def tool_result(self, tool_id, body):
        t = self.tick()
        u = self.gen.uuid()
        rec = self.head()
        rec.update({"type": "user",
                    "message": {"role": "user", "content": [
                        {"tool_use_id": tool_id, "type": "tool_result", "content": body, "is_error": False}]},
                    "uuid": u, "timestamp": self.stamp(t),
                    "toolUseResult": {"stdout": body, "stderr": "", "interrupted": False, "isImage": False}})
        self.emit(rec, t)
        self.parent = u

    def usage(self, first):
        rng = self.rng
        write = rng.randint(200, 25_000) if (first or rng.random() < 0.3) else rng.randint(0, 2_000)
        read = self.cache_ctx
        self.cache_ctx = min(self.cache_ctx + write + rng.randint(0, 3_000), 180_000)
        if rng.random() < 0.02:  # context compacted
            self.cache_ctx = rng.randint(8_000, 30_000)
        inp = rng.randint(1, 12) if rng.random() < 0.9 else rng.randint(100, 9_000)
        out = int(rng.lognormvariate(5.5, 1.1)) + 1
        return {"input_tokens": inp, "cache_creation_input_tokens": write, "cache_read_input_tokens": read,
                "cache_creation": {"ephemeral_5m_input_tokens": write, "ephemeral_1h_input_tokens": 0},
                "output_tokens": out, "service_tier": "standard"}

    def assistant_record(self, msg_id, req_id, block, usage, t):
        """One line of a reply: one content block and the usage as counted then."""
        u = self.gen.uuid()
        rec = self.head()
        rec.update({"message": {"id": msg_id, "type": "message", "role": "assistant", "model": self.model,
                                "content": [block], "stop_reason": None, "stop_sequence": None, "usage": usage},
                    "requestId": req_id, "type": "assistant", "uuid": u, "timestamp": self.stamp(t)})
        self.emit(rec, t)
        self.parent = u

    def reply(self, blocks, first=False):
        """One API response written as one line per content block. Returns the
        tool_use ids among the blocks."""
        g, rng = self.gen, self.rng
        t = self.tick()
        # Every line of one reply falls on the same UTC date.
        sod = t % 86400
        if sod > 86390:
            t = t - sod + 86400 + 5 if t - sod + 86405 < self.end else t - 20
            self.t = max(self.t, t)
        elif sod < 5:  # the partial records come up to 4 s before
            t = t - sod + 5
            self.t = max(self.t, t)
        msg_id = "msg_01" + g.token(22)
        req_id = "req_011C" + g.token(18)
        usage = self.usage(first)
        records = []
        # While it streams, the tool writes a record or two with the output
        # counted so far before the blocks with the final usage.
        if rng.random() < g.prefill:
            partials = [1] + ([rng.randint(2, usage["output_tokens"])] if rng.random() < 0.3 and
                              usage["output_tokens"] > 2 else [])
            for j, out in enumerate(partials):
                lt = t - (len(partials) - j) * rng.uniform(0.2, 2.0)
                partial = dict(usage, output_tokens=out)
                first_block = blocks[0]
                shown = {"type": "text", "text": first_block.get("text", "")[:40]} if first_block["type"] != "thinking" \
                    else {"type": "thinking", "thinking": first_block["thinking"][:40], "signature": ""}
                self.assistant_record(msg_id, req_id, shown, partial, lt)
                records.append(partial)
            g.prefill_lines += len(partials)
        tool_ids = []
        for i, block in enumerate(blocks):
            if block["type"] == "tool_use":
                tool_ids.append(block["id"])
            lt = t + i * rng.uniform(0.05, 1.5)
            self.assistant_record(msg_id, req_id, block, usage, lt)
            self.t = max(self.t, lt)
            records.append(usage)
        day = dt.datetime.fromtimestamp(t, dt.timezone.utc).strftime("%Y-%m-%d")
        g.truth.reply(day, self.model, usage, records)
        self.replies.append((day, self.model, usage, records))
        g.replies += 1
        g.reply_lines += len(records)
        return tool_ids

    def synthetic(self):
        """An interrupted turn: the tool writes a reply of its own, no tokens used."""
        t = self.tick()
        u = self.gen.uuid()
        rec = self.head()
        rec.update({"type": "user", "message": {"role": "user", "content": [
            {"type": "text", "text": "[Request interrupted by user]"}]}, "uuid": u, "timestamp": self.stamp(t)})
        self.emit(rec, t)
        self.parent = u
        t = self.tick(0.1)
        u = self.gen.uuid()
        rec = self.head()
        rec.update({"type": "assistant", "uuid": u, "timestamp": self.stamp(t),
                    "message": {"id": self.gen.uuid(), "container": None, "model": "<synthetic>",
                                "role": "assistant", "stop_reason": "stop_sequence", "stop_sequence": "",
                                "type": "message",
                                "usage": {"input_tokens": 0, "output_tokens": 0, "cache_creation_input_tokens": 0,
                                          "cache_read_input_tokens": 0,
                                          "server_tool_use": {"web_search_requests": 0, "web_fetch_requests": 0},
                                          "service_tier": None,
                                          "cache_creation": {"ephemeral_1h_input_tokens": 0,
                                                             "ephemeral_5m_input_tokens": 0}},
                                "content": [{"type": "text", "text": "No response requested."}]},
                    "isApiErrorMessage": False})
        self.emit(rec, t)
        self.parent = u
        self.gen.synthetic += 1

    def compact_boundary(self):
        t = self.tick()
        u = self.gen.uuid()
        rec = self.head()
        rec.update({"type": "system", "subtype": "compact_boundary", "content": "Conversation compacted",
                    "isMeta": False, "timestamp": self.stamp(t), "uuid": u, "level": "info",
                    "compactMetadata": {"trigger": "auto", "preTokens": self.rng.randint(150_000, 170_000)}})
        self.emit(rec, t)
        self.parent = u


class Generator:
    def __init__(self, home, size_mib, span_days, seed, now, sessions=None, resumed=None, prefill=0.6):
        self.rng = random.Random(seed)
        self.sessions, self.resumed_target, self.prefill = sessions, resumed, prefill
        self.prefill_lines = 0
        self.home = home
        self.target = size_mib * MIB
        self.span = span_days * 86400
        self.now = now
        self.pool = build_pool(self.rng)
        self.truth = Truth()
        self.replies = self.reply_lines = self.synthetic = 0
        self.files = self.subagent_files = self.lines = self.bytes = 0
        self.resumed = self.copied_reply_lines = 0
        self.finished = {}  # project folder -> [(end time, path, session id, bytes, replies)]

    # -- helpers -----------------------------------------------------------------
    def uuid(self):
        h = "%032x" % self.rng.getrandbits(128)
        return f"{h[:8]}-{h[8:12]}-4{h[13:16]}-a{h[17:20]}-{h[20:]}"

    def token(self, n):
        return "".join(self.rng.choices(B62, k=n))

    def text(self, n):
        start = self.rng.randrange(0, len(self.pool) - n - 1) if n < len(self.pool) - 1 else 0
        return self.pool[start:start + n]

    def pick_model(self):
        names, weights = zip(*MODELS)
        return self.rng.choices(names, weights)[0]

    def file_sizes(self):
        """Session sizes drawn from the quantile table, scaled so they add up to the target."""
        count = self.sessions or max(1, round(self.target / AVERAGE_FILE_BYTES))
        raw = []
        for i in range(count):
            q = (i + 0.5) / count
            for (q0, s0), (q1, s1) in zip(FILE_SIZE_QUANTILES, FILE_SIZE_QUANTILES[1:]):
                if q <= q1:
                    raw.append(s0 + (s1 - s0) * (q - q0) / (q1 - q0))
                    break
        scale = self.target / sum(raw)
        sizes = [max(400, int(s * scale)) for s in raw]
        self.rng.shuffle(sizes)
        return sizes

    def body(self):
        """A tool's output: usually a few kilobytes, sometimes a large file."""
        r = self.rng.random()
        n = (self.rng.randint(100, 1_500) if r < 0.5 else
             self.rng.randint(1_500, 6_000) if r < 0.9 else
             self.rng.randint(6_000, 30_000) if r < 0.99 else
             self.rng.randint(30_000, 150_000))
        text = self.text(n)
        if self.rng.random() < 0.05:
            text = QUOTED_LOG * self.rng.randint(1, 4) + text
        return text

    def blocks(self, with_tool, subagent_ok):
        rng = self.rng
        out = []
        if rng.random() < 0.45:
            out.append({"type": "thinking", "thinking": self.text(rng.randint(150, 2_500)),
                        "signature": self.token(rng.randint(300, 1_200))})
        if rng.random() < 0.7 or not with_tool:
            out.append({"type": "text", "text": self.text(rng.randint(40, 1_500))})
        if with_tool:
            for _ in range(1 if rng.random() < 0.8 else 2):
                name = "Task" if subagent_ok and rng.random() < 0.15 else rng.choice(TOOLS)
                if name == "Edit":
                    inp = {"file_path": "/home/dev/work/src/app.ts", "old_string": self.text(rng.randint(50, 800)),
                           "new_string": self.text(rng.randint(50, 1_200))}
                elif name == "Task":
                    inp = {"description": "Search the code base", "prompt": self.text(rng.randint(200, 1_500)),
                           "subagent_type": "general-purpose"}
                else:
                    inp = {"command": self.text(rng.randint(20, 200)), "description": "Run it"}
                out.append({"type": "tool_use", "id": "toolu_01" + self.token(22), "name": name, "input": inp})
        return out

    # -- sessions ----------------------------------------------------------------
    def conversation(self, w, target, subagents):
        """Turns until the file reaches its target size. A Task call may start a
        sub-agent, written to its own file."""
        first = True
        while w.bytes < target:
            w.user_prompt(self.text(self.rng.randint(30, 1_500)))
            if self.rng.random() < 0.01:
                w.synthetic()
                continue
            steps = self.rng.randint(1, 10)
            for s in range(steps):
                last = s == steps - 1
                tool_ids = w.reply(self.blocks(not last, bool(subagents)), first)
                first = False
                for tid in tool_ids:
                    if subagents and self.rng.random() < 0.5:
                        sub = subagents.pop()
                        self.subagent(w, sub)
                        w.tool_result(tid, self.text(self.rng.randint(300, 3_000)))
                    else:
                        w.tool_result(tid, self.body())
                if w.bytes >= target:
                    break
            if self.rng.random() < 0.01:
                w.compact_boundary()

    def subagent(self, parent, size):
        agent = "%08x" % self.rng.getrandbits(32)
        base = os.path.splitext(parent.path)[0]
        path = os.path.join(base, "subagents", f"agent-{agent}.jsonl")
        w = Writer(self, path, parent.cwd, parent.sid, parent.t, parent.step / 4, parent.end,
                   agent_id=agent, model=self.rng.choice(SUBAGENT_MODELS))
        self.conversation(w, size, [])
        parent.t = max(parent.t, w.t)
        n, b = w.flush()
        self.subagent_files += 1
        self.lines += n
        self.bytes += b

    def resume(self, w, earlier):
        """A session resumed from an earlier one of the same project starts as a
        copy of that one's lines (same ids, usage and timestamps, the new session
        id), as the tool writes it."""
        _, path, old_sid, _, replies = earlier
        with open(path, "rb") as f:
            data = f.read().replace(old_sid.encode(), w.sid.encode())
        w.lines.append(data)
        w.bytes += len(data)
        for reply in replies:
            self.truth.copied(*reply)
            self.copied_reply_lines += len(reply[3])
        w.replies.extend(replies)
        self.resumed += 1

    def run(self):
        projects = self.rng.sample(PROJECTS, len(PROJECTS))
        root = os.path.join(self.home, ".claude", "projects")
        cwd_of = {}
        sizes = self.file_sizes()
        for index, size in enumerate(sizes):
            if self.sessions is None:
                if self.bytes >= self.target:
                    break
                size = min(size, self.target - self.bytes + 1)
            cwd = "/home/dev/work/" + self.rng.choice(projects[:14] if self.rng.random() < 0.8 else projects)
            # A session lasts minutes to a couple of days and ends before now.
            duration = min(self.span * 0.8, 60 * self.rng.lognormvariate(3.5, 1.2) * max(1, size / 300_000) ** 0.5)
            end = self.now - 60 - self.rng.uniform(0, self.span - duration - 60)
            start = end - duration
            # A few sessions resume an earlier one of their project, which takes up
            # to half the new file. With --resumed, exactly that many do (when an
            # earlier session has ended by then), spread over the later sessions.
            earlier = None
            if self.resumed_target is None:
                if self.rng.random() < RESUME_SHARE:
                    folder = cwd.replace("/", "-").replace(".", "-")
                    fits = [f for f in self.finished.get(folder, []) if f[0] < start and f[3] <= size // 2]
                    earlier = self.rng.choice(fits) if fits else None
            elif self.resumed < self.resumed_target and index >= len(sizes) - 2 * (self.resumed_target - self.resumed):
                fits = [(folder, f) for folder in sorted(self.finished) for f in self.finished[folder] if f[0] < start]
                if fits:
                    folder, earlier = self.rng.choice(fits)
                    cwd = cwd_of[folder]
            folder = cwd.replace("/", "-").replace(".", "-")
            cwd_of[folder] = cwd
            sid = self.uuid()
            path = os.path.join(root, folder, f"{sid}.jsonl")
            lines_guess = max(4, size / 3_000)
            # Sub-agents take a share of a larger session's bytes.
            subagents = []
            if size > 150_000 and self.rng.random() < 0.3:
                for _ in range(self.rng.randint(1, 3)):
                    share = int(size * self.rng.uniform(0.04, 0.15))
                    subagents.append(share)
                    size -= share
            w = Writer(self, path, cwd, sid, start, duration / lines_guess, end)
            if self.rng.random() < 0.2:
                w.emit({"type": "summary", "summary": self.text(60), "leafUuid": self.uuid()}, start)
            if earlier:
                self.resume(w, earlier)
            self.conversation(w, size, subagents)
            n, b = w.flush()
            self.files += 1
            self.lines += n
            self.bytes += b
            self.finished.setdefault(folder, []).append((w.last_t, path, sid, b, w.replies))
        return self


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--home", required=True)
    ap.add_argument("--size-mib", type=int, default=500)
    ap.add_argument("--span-days", type=int, default=35)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--now", type=float, default=None, help="Unix time the history ends at (default: now)")
    ap.add_argument("--sessions", type=int, default=None, help="number of session files (default: by size)")
    ap.add_argument("--resumed", type=int, default=None, help="exactly this many resumed sessions")
    ap.add_argument("--prefill", type=float, default=0.6,
                    help="share of replies streamed with partial records before their blocks")
    args = ap.parse_args()
    if os.path.exists(os.path.join(args.home, ".claude")):
        sys.exit(f"{args.home}/.claude exists already; pick an empty home")
    t0 = time.monotonic()
    now = args.now if args.now is not None else time.time()
    g = Generator(args.home, args.size_mib, args.span_days, args.seed, now, args.sessions, args.resumed,
                  args.prefill).run()
    truth = {
        "size_mib": args.size_mib, "seed": args.seed, "span_days": args.span_days, "now": now,
        "files": g.files, "subagent_files": g.subagent_files, "lines": g.lines, "bytes": g.bytes,
        "replies": g.replies, "reply_lines": g.reply_lines, "synthetic_replies": g.synthetic,
        "resumed_sessions": g.resumed, "copied_reply_lines": g.copied_reply_lines, "prefill_lines": g.prefill_lines,
        "columns": ["input", "output", "cache_creation", "cache_read", "replies_or_lines"],
        "by_day": g.truth.by_day, "first_by_day": g.truth.first_by_day, "raw_by_day": g.truth.raw_by_day,
    }
    with open(os.path.join(args.home, "corpus-truth.json"), "w") as f:
        json.dump(truth, f, indent=1, sort_keys=True)
    print(f"corpus: {g.bytes / MIB:.1f} MiB in {g.files} session files + {g.subagent_files} sub-agent files, "
          f"{g.lines} lines, {g.replies} replies written as {g.reply_lines} lines "
          f"({g.prefill_lines} of them partial records while streaming), "
          f"{g.synthetic} synthetic, {g.resumed} resumed sessions repeating {g.copied_reply_lines} reply lines "
          f"({time.monotonic() - t0:.1f} s)", file=sys.stderr)
    if g.lines > 2_900_000:
        print("warning: over 2.9 million lines, near the scan's line cap", file=sys.stderr)


if __name__ == "__main__":
    main()
