import { describe, expect, it } from "vitest";
import { classifyError } from "../../src/errorKind";

const TOP_UP = "额度不够了，去「zeplon云 · 充值」充一点就能继续。";
const KEY = "这个 Key 用不了（无效或还没建档）。去「zeplon云 · 充值」页确认一下 Key。";
const BUSY = "服务器这会儿忙不过来，等一两分钟再试。不是你电脑的问题。";
const NET = "网络连不上服务器。检查一下网络，或换个网络（有的公司网/校园网会挡）。";
const SLOW = "这次等太久超时了。图越复杂越慢，重试一次通常就好。";

describe("classifyError", () => {
  it.each([
    ["生成失败：余额不足", TOP_UP],
    ["Your QUOTA IS NOT ENOUGH", TOP_UP],
    ["HTTP 401: Unauthorized", KEY],
    ["error 401", KEY],
    ["invalid token (sk-…)", KEY],
    ["HTTP 503 Service Unavailable", BUSY],
    ["status 429", BUSY],
    ["upstream CPU overloaded", BUSY],
    ["curl: (6) Could not resolve host: api.example", NET],
    ["curl 退出码 7", NET],
    ["Connection refused", NET],
    ["curl: (28) Operation timed out after 120000 ms", SLOW],
    ["curl 退出码 28", SLOW],
    ["请求超时", SLOW],
    ["rejected by the safety system", ""],
    ["error code content_policy_violation", ""],
    ["size must be one of 1024x1024, 1536x1024", ""],
    ["参考图格式不支持", ""],
    ["参考图的色彩模式不对", ""],
    // Earlier rules win: a quota text that also mentions a time-out is a quota problem.
    ["insufficient balance after timeout", TOP_UP],
  ])("%j → actionable with %j", (text, hint) => {
    expect(classifyError(text)).toEqual({ actionable: true, hint });
  });

  // Exit code 60 (a certificate problem) is no network failure, and 280 no time-out.
  it.each(["", "something odd happened", "id 15030 not found", "HTTP 4010", "curl 退出码 60", "curl 退出码 280"])(
    "%j → not actionable",
    (text) => {
      expect(classifyError(text)).toEqual({ actionable: false, hint: "" });
    },
  );
});
