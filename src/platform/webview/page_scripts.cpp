#include "platform/webview/page_scripts.h"

namespace tolvi::webview {

// Answers: 200 carries the JSON value, any other status the error text as a
// JSON string. A page that gets no key (one without an origin) calls without
// one and is refused. Every promise settles while its page lives: a request
// that fails at the network level rejects with kCallBlockedText when the
// page's enforced Content-Security-Policy kept it from tolvi-ipc://localhost, else
// with kCallLostText (the page was left meanwhile, say for the back-forward
// cache, and the window layer dropped the call or its answer went nowhere).
//
// The name travels percent-encoded byte by byte from its UTF-8 form, lone
// surrogates in their three-byte form, so that every code point of it, U+0000
// included, reaches the window layer as sent.
const std::string_view kCoreApiScript = R"js((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__TOLVI__')) return;
  const ipc = 'tolvi-ipc://localhost';
  const fetch = window.fetch.bind(window);
  const freeze = Object.freeze;
  let keyRequest = null;
  function invokeKey() {
    if (keyRequest === null) {
      keyRequest = fetch(ipc + '/.invoke-key', { method: 'GET', cache: 'no-store' }).then(
        (r) => (r.ok ? r.text() : ''));
      keyRequest.catch(() => { keyRequest = null; });
    }
    return keyRequest;
  }
  // A page restored from the back-forward cache is a new load with a new key.
  window.addEventListener('pageshow', (e) => { if (e.persisted) keyRequest = null; });
  // The engine reports a blocked connection as an event, after or before the
  // failed fetch: a failed call is judged a turn of the event loop later, by
  // the enforced connect-src violations of the transport (default-src stands
  // in for connect-src as such) seen since the call began. A report-only
  // policy or another directive (an image from the transport) blocks no call.
  let connectBlocks = 0;
  window.addEventListener('securitypolicyviolation', (e) => {
    if (e.isTrusted && e.disposition === 'enforce' && e.effectiveDirective === 'connect-src' &&
        String(e.blockedURI).startsWith(ipc)) connectBlocks++;
  }, true);
  const lost = "the call got no answer: its page was left while the call was on its way";
  const blocked = "the call could not reach Tolvi Desktop: the page's Content-Security-Policy blocks connections to tolvi-ipc://localhost (connect-src)";
  function encodeName(text) {
    let out = '';
    for (const ch of text) {
      if (/^[A-Za-z0-9_.~-]$/.test(ch)) { out += ch; continue; }
      const c = ch.codePointAt(0);
      const bytes = c < 0x80 ? [c]
        : c < 0x800 ? [0xc0 | (c >> 6), 0x80 | (c & 63)]
        : c < 0x10000 ? [0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63)]
        : [0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63)];
      for (const b of bytes) out += (b < 16 ? '%0' : '%') + b.toString(16);
    }
    return out;
  }
  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let body, type, name;
      try {
        name = encodeName(String(cmd));
        if (isBytes(args)) {
          body = args;
          type = 'application/octet-stream';
        } else {
          body = args === undefined ? '{}' : JSON.stringify(args);
          if (body === undefined) body = 'null';
          type = 'application/json';
        }
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      const blocksBefore = connectBlocks;
      invokeKey().then((key) => fetch(ipc + '/' + name, {
        method: 'POST',
        body,
        cache: 'no-store',
        headers: { 'Content-Type': type, 'Tolvi-Invoke-Key': key, 'Tolvi-Command': name },
      })).then((r) => r.text().then((t) => [r.ok, JSON.parse(t)])).then(
        ([ok, v]) => (ok ? resolve(v) : reject(v)),
        () => setTimeout(() => reject(connectBlocks > blocksBefore ? blocked : lost), 0));
    });
  }
  // The engine fails as it hands the window a Blob body (a File, a FormData
  // holding one), so the page's fetch turns such a body bound for the
  // transport, or a prepared Request's body, into plain bytes first. This
  // only spares pages that cooperate: the engine's own fetch stays within any
  // page's reach, and the window reads a body only for a call that takes one.
  const pageFetch = window.fetch;
  const toTransport = (input) => {
    try {
      const url = input instanceof Request ? input.url : String(input);
      return new URL(url, document.baseURI).protocol === 'tolvi-ipc:';
    } catch (_) {
      return false;
    }
  };
  // The multipart text the engine would send for a FormData: its own way of
  // making it fails on a FormData that holds a File.
  function formBody(form) {
    const boundary = '----TolviFormBoundary' + Math.random().toString(36).slice(2);
    const lines = (t) => t.replace(/\r\n|\r|\n/g, '\r\n');
    const field = (t) => lines(t).replace(/\r/g, '%0D').replace(/\n/g, '%0A').replace(/"/g, '%22');
    const parts = [];
    for (const [name, value] of form) {
      parts.push('--' + boundary + '\r\nContent-Disposition: form-data; name="' + field(name) + '"');
      if (value instanceof File) {
        parts.push('; filename="' + field(value.name) + '"\r\nContent-Type: ' +
                   (value.type || 'application/octet-stream') + '\r\n\r\n', value, '\r\n');
      } else {
        parts.push('\r\n\r\n' + lines(value) + '\r\n');
      }
    }
    parts.push('--' + boundary + '--\r\n');
    return new Blob(parts, { type: 'multipart/form-data; boundary=' + boundary });
  }
  async function asBytes(input, init) {
    if (init && (init.body instanceof Blob || init.body instanceof FormData)) {
      const blob = init.body instanceof Blob ? init.body : formBody(init.body);
      const headers = new Headers(init.headers);
      if (blob.type && !headers.has('Content-Type')) headers.set('Content-Type', blob.type);
      return pageFetch.call(window, input, { ...init, headers, body: await blob.arrayBuffer() });
    }
    if (input instanceof Request && !(init && 'body' in init) &&
        input.method !== 'GET' && input.method !== 'HEAD') {
      const body = await input.clone().arrayBuffer();
      return pageFetch.call(window, new Request(input, { ...init, body }));
    }
    return pageFetch.call(window, input, init);
  }
  window.fetch = function fetch(input, init) {
    return toTransport(input) ? asBytes(input, init) : pageFetch.call(window, input, init);
  };
  Object.defineProperty(window, '__TOLVI__', {
    value: { core: freeze({ invoke }) },
    writable: false, enumerable: false, configurable: false,
  });
})();
)js";

const std::string_view kDialogApiScript = R"js((function () {
  'use strict';
  const api = window.__TOLVI__;
  if (!api || api.dialog) return;
  const invoke = api.core.invoke;
  function options(o) {
    if (typeof o === 'string') return { title: o };
    return o || {};
  }
  function message(text, o, buttons) {
    o = options(o);
    return invoke('plugin:dialog|message', {
      message: String(text), title: o.title, kind: o.kind,
      okLabel: o.okLabel, cancelLabel: o.cancelLabel, buttons,
    });
  }
  Object.defineProperty(api, 'dialog', {
    value: Object.freeze({
      open(o = {}) { return invoke('plugin:dialog|open', { options: Object.freeze(o) }); },
      save(o = {}) { return invoke('plugin:dialog|save', { options: o }); },
      message(text, o) { return message(text, o, 'ok').then(() => undefined); },
      ask(text, o) { return message(text, o, 'yesNo'); },
      confirm(text, o) { return message(text, o, 'okCancel'); },
    }),
    writable: false, enumerable: true, configurable: false,
  });
})();
)js";

const std::string_view kDialogInitScript = R"js((function () {
  'use strict';
  const api = window.__TOLVI__;
  if (!api) return;
  const invoke = api.core.invoke;
  window.alert = function (text) {
    invoke('plugin:dialog|message', { message: String(text), buttons: 'ok' });
  };
  window.confirm = function (text) {
    return invoke('plugin:dialog|message', { message: String(text), buttons: 'okCancel' });
  };
})();
)js";

} // namespace tolvi::webview
