import { describe, expect, it } from "vitest";

import { translate } from "../../src/i18n";

// The undo of a killed restore is told per folder in whole sentences, so that
// English puts the counts and the folder where it needs them.
describe("the undo of a killed restore in English", () => {
  it.each([
    [
      "「{label}」已恢复到那次还原之前的状态，之后新建或改动的 {kept} 个文件留在原处，{n} 个同名文件的另一个版本放在 {path}",
      { label: "Codex CLI", kept: 1, n: 3, path: "/h/.codex.kavio-undo-1" },
      '"Codex CLI" is as it was before it; the 1 file made or changed since stayed in place, and the other version of 3 files of the same name is in /h/.codex.kavio-undo-1',
    ],
    [
      "「{label}」已恢复到那次还原之前的状态，之后新建或改动的 {n} 个文件留在原处",
      { label: "Codex CLI", n: 2 },
      '"Codex CLI" is as it was before it; the 2 files made or changed since stayed in place',
    ],
    [
      "「{label}」已恢复到那次还原之前的状态，{n} 个同名文件的另一个版本放在 {path}",
      { label: "Codex CLI", n: 1, path: "/h/u" },
      '"Codex CLI" is as it was before it; the other version of 1 file of the same name is in /h/u',
    ],
  ])("%s", (source, vars, english) => {
    expect(translate("en", source, vars)).toBe(english);
  });
});

describe("files an undo kept because it could not show them to be the restore's", () => {
  it("are told in English with their count", () => {
    expect(
      translate("en", "「{label}」里有 {n} 个文件无法确认是那次还原写入的，已保留没有删除，请自行检查", { label: "Codex CLI", n: 2 }),
    ).toBe('2 files in "Codex CLI" could not be shown to be the restore\'s own, so they were kept, not deleted: please check them');
  });
});
