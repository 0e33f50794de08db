// English texts of a command or file name shown as the shell gets it: the
// marks that stand for hidden characters and the approval card's note on them.
const en: Record<string, string> = {
  // chat/visibleText.tsx
  "空白字符 {code}": "Blank character {code}",
  "{n} 个空白字符 {code}": "{n, plural, one {# blank character} other {# blank characters}} {code}",
  "不可见字符 {code}": "Invisible character {code}",
  "{n} 个不可见字符 {code}": "{n, plural, one {# invisible character} other {# invisible characters}} {code}",
  "换行符 {code}": "Line break {code}",
  // chat/BuiltinChatSteps.tsx
  "这里有看不见的字符、特殊空白或特殊换行，已换成 ⟨U+…⟩ 标记显示；批准前请看清楚。":
    "This holds invisible characters, unusual blanks or unusual line breaks, shown as ⟨U+…⟩ marks. Look closely before you allow it.",
};

export default en;
