(function () {
  var cur = document.currentScript;
  var APP = cur ? cur.getAttribute('data-app') || undefined : undefined;
  function rpc(verb, args) {
    return fetch('/rpc/' + APP + '/' + verb, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(args === undefined ? {} : args)
    }).then(function (r) { return r.json(); }).then(function (j) {
      if (j && j.ok) return j.data;
      throw new Error((j && j.error) || '调用失败');
    });
  }
  function post(message) {
    try { window.parent.postMessage(message, '*'); } catch (e) {}
    return Promise.resolve();
  }
  window.kavio = {
    version: '0.1',
    app: APP,
    action: function (id, input) { return rpc('action', { id: id, input: input }); },
    ai: {
      imageEdit: function (p) { return rpc('ai.image_edit', p); },
      imageGen: function (p) { return rpc('ai.image_generate', p); },
      chat: function (p) { return rpc('ai.chat', p); }
    },
    file: {
      save: function (name, dataUrl) { return rpc('file.save', { name: name, dataUrl: dataUrl }); },
      open: function (filters) { return rpc('file.open', { filters: filters }); }
    },
    storage: {
      get: function (k) { return rpc('storage.get', { key: k }); },
      set: function (k, v) { return rpc('storage.set', { key: k, value: v }); }
    },
    artifact: { emit: function (p) { return rpc('artifact.emit', p); } },
    ui: {
      toast: function (m) { return post({ __kavio: 'toast', msg: m }); },
      progress: function (p, l) { return post({ __kavio: 'progress', percent: p, label: l }); },
      close: function () { return post({ __kavio: 'close' }); }
    },
    image: new Proxy({}, {
      get: function (_t, k) {
        return function () { return rpc('image.' + String(k), Array.prototype.slice.call(arguments)); };
      }
    }),
    onEvent: function (fn) {
      window.addEventListener('message', function (e) {
        if (e.data && e.data.__kavio_ev) fn(e.data);
      });
    }
  };
})();
