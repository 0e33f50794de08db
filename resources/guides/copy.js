
document.querySelectorAll('pre.cmd').forEach(function (pre) {
  var button = pre.querySelector('button.copy');
  var code = pre.querySelector('code');
  if (!button || !code) return;
  button.addEventListener('click', function () {
    var text = code.innerText.split('\n').filter(function (line) {
      return line.trim() !== '' && line.charAt(0) !== '#';
    }).join('\n');
    var refused = function () { button.textContent = '手动选中复制'; };
    if (!navigator.clipboard || !navigator.clipboard.writeText) { refused(); return; }
    navigator.clipboard.writeText(text).then(function () {
      button.textContent = '已复制 ✓';
      setTimeout(function () { button.textContent = '复制'; }, 1500);
    }, refused);
  });
});
