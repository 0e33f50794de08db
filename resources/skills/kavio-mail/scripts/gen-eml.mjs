#!/usr/bin/env node
// An unsent .eml mail with recipients, subject, body and attachments filled
// in. Double-click opens it in the mail program as a draft ready to check and send.
// node gen-eml.mjs --to a@x.com[,b@y.com] [--cc ...] [--bcc ...] --subject TEXT
//                  (--body TEXT | --body-file F) [--html] [--attach file]... [--out mail.eml]
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

const argv = process.argv.slice(2);
const opts = {};
const attachments = [];
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  if (a === "--attach") attachments.push(argv[++i]);
  else if (a === "--html") opts.html = true;
  else if (a.startsWith("--")) opts[a.slice(2)] = argv[++i];
}
const done = (obj, code = 0) => {
  console.log(JSON.stringify(obj));
  process.exit(code);
};
if (!opts.to) done({ ok: false, error: "缺少 --to" }, 2);

// RFC 2047 for headers, RFC 2231-style names for attachments.
const word = (s) => (/^[\x20-\x7e]*$/.test(s) ? s : `=?UTF-8?B?${Buffer.from(s, "utf8").toString("base64")}?=`);
const addresses = (list) =>
  list
    .split(/[,;，；]/)
    .map((s) => s.trim())
    .filter(Boolean)
    .map((s) => {
      const m = /^(.*)<([^>]+)>$/.exec(s);
      return m ? `${word(m[1].trim().replace(/^"|"$/g, ""))} <${m[2].trim()}>` : s;
    })
    .join(", ");
const b64 = (buf) => buf.toString("base64").replace(/.{76}/g, "$&\r\n");
const MIME = { ".pdf": "application/pdf", ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".txt": "text/plain", ".docx": "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".xlsx": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".pptx": "application/vnd.openxmlformats-officedocument.presentationml.presentation", ".zip": "application/zip" };

try {
  const body = opts.body ?? (opts["body-file"] ? fs.readFileSync(opts["body-file"], "utf8") : "");
  for (const f of attachments) if (!fs.existsSync(f)) done({ ok: false, error: `附件不存在：${f}` }, 1);
  const boundary = `kavio-${crypto.randomBytes(12).toString("hex")}`;
  const headers = [
    `To: ${addresses(opts.to)}`,
    opts.cc && `Cc: ${addresses(opts.cc)}`,
    opts.bcc && `Bcc: ${addresses(opts.bcc)}`,
    opts.from && `From: ${addresses(opts.from)}`,
    `Subject: ${word(opts.subject || "")}`,
    `Date: ${new Date().toUTCString().replace("GMT", "+0000")}`,
    "X-Unsent: 1",
    "MIME-Version: 1.0",
  ].filter(Boolean);
  const textPart = [`Content-Type: text/${opts.html ? "html" : "plain"}; charset=UTF-8`, "Content-Transfer-Encoding: base64", "", b64(Buffer.from(body, "utf8"))].join("\r\n");
  let mail;
  if (!attachments.length) mail = [...headers, textPart].join("\r\n");
  else {
    const parts = [textPart];
    for (const f of attachments) {
      const name = path.basename(f);
      const type = MIME[path.extname(f).toLowerCase()] || "application/octet-stream";
      const encoded = `UTF-8''${encodeURIComponent(name)}`;
      parts.push([`Content-Type: ${type}; name="${word(name)}"`, "Content-Transfer-Encoding: base64", `Content-Disposition: attachment; filename*=${encoded}`, "", b64(fs.readFileSync(f))].join("\r\n"));
    }
    mail = [...headers, `Content-Type: multipart/mixed; boundary="${boundary}"`, "", ...parts.map((p) => `--${boundary}\r\n${p}`), `--${boundary}--`, ""].join("\r\n");
  }
  const out = path.resolve(opts.out || `${(opts.subject || "mail").replace(/[\\/:*?"<>|]/g, "_").slice(0, 40)}.eml`);
  fs.writeFileSync(out, mail);
  done({ ok: true, file: out, attachments: attachments.length });
} catch (e) {
  done({ ok: false, error: String(e.message || e) }, 1);
}
