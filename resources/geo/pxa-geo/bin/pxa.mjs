#!/usr/bin/env node
import { main } from "../src/cli.mjs";

main(process.argv.slice(2)).catch((e) => {
  process.stderr.write("致命错误：" + (e && e.stack ? e.stack : String(e)) + "\n");
  process.exit(1);
});
