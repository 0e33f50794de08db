#!/usr/bin/env node
// Lists the models the Kavio cloud offers to this device.
// node list-models.mjs [--filter image]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const API = (process.env.KAVIO_API_BASE || "https://api.zeplon.cn/v1").replace(/\/+$/, "");
const v = process.argv.slice(2);
const filter = v.includes("--filter") ? v[v.indexOf("--filter") + 1] : "";
try {
  const doc = JSON.parse(fs.readFileSync(path.join(os.homedir(), ".kavio", "device.json"), "utf8"));
  const res = await fetch(`${API}/models`, { headers: { Authorization: `Bearer ${doc.key}` } });
  const body = await res.json();
  if (!res.ok) throw new Error(body.error?.message || `HTTP ${res.status}`);
  const models = (body.data || []).map((m) => m.id).filter((id) => id.includes(filter)).sort();
  console.log(JSON.stringify({ ok: true, count: models.length, models }));
} catch (e) {
  console.log(JSON.stringify({ ok: false, error: String(e.message || e) }));
  process.exit(1);
}
