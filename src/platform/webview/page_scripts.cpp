/*
 * Holds the JavaScript put into pages. The core script defines __TOLVI__.core.invoke. It fetches
 * one invoke key per load, shared by all calls and cleared on failure or back-forward restore,
 * then POSTs the percent-encoded command with JSON or raw bytes and that key. It resolves with the
 * parsed answer on a 2xx status and rejects with it otherwise. The script also wraps fetch and
 * XMLHttpRequest so that Blob or FormData bodies bound for tolvi-ipc: reach the engine as bytes.
 * The dialog scripts use core.invoke and do nothing without it, so they must follow the core
 * script, as page_scripts orders them.
 */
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
  const lost = "the call got no answer: its page was left while the call was on its way";
  const blocked = "the call could not reach Tolvi Desktop: the page's Content-Security-Policy blocks connections to tolvi-ipc://localhost (connect-src)";
  // The engine reports a blocked connection as an event, after or before the
  // failed fetch: a failed request to the transport is judged a turn of the
  // event loop later, by the enforced connect-src violations of the
  // transport (default-src stands in for connect-src as such) seen since that
  // request began. A report-only policy or another directive (an image from
  // the transport) blocks nothing.
  let connectBlocks = 0;
  const isTransport = (u) => u === ipc || u.startsWith(ipc + '/');
  window.addEventListener('securitypolicyviolation', (e) => {
    if (e.isTrusted && e.disposition === 'enforce' && e.effectiveDirective === 'connect-src' &&
        isTransport(String(e.blockedURI))) connectBlocks++;
  }, true);
  // Rejects with the verdict's text when the request fails at the network
  // level.
  function request(url, init) {
    const before = connectBlocks;
    return fetch(url, init).catch(() => new Promise((_, reject) => {
      setTimeout(() => reject(connectBlocks > before ? blocked : lost), 0);
    }));
  }
  let keyRequest = null;
  function invokeKey() {
    if (keyRequest === null) {
      keyRequest = request(ipc + '/.invoke-key', { method: 'GET', cache: 'no-store' }).then(
        (r) => (r.ok ? r.text() : ''));
      keyRequest.catch(() => { keyRequest = null; });
    }
    return keyRequest;
  }
  // A page restored from the back-forward cache is a new load with a new key.
  window.addEventListener('pageshow', (e) => { if (e.persisted) keyRequest = null; });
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
  // Brand checks: true for an object of that kind from any frame, false
  // for anything else, whatever it claims to be.
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const brand = (f) => (v) => {
    if (v === null || (typeof v !== 'object' && typeof v !== 'function')) return false;
    try { Reflect.apply(f, v, []); return true; } catch (_) { return false; }
  };
  const isArrayBuffer = brand(getter(ArrayBuffer.prototype, 'byteLength'));
  const isBlob = brand(getter(Blob.prototype, 'size'));
  const isFile = brand(getter(File.prototype, 'name'));
  const isFormData = brand(FormData.prototype.keys);
  const requestUrl = (r) => Reflect.apply(getter(Request.prototype, 'url'), r, []);
  const isRequest = brand(getter(Request.prototype, 'url'));
  const blobBytes = (b) => Reflect.apply(Blob.prototype.arrayBuffer, b, []);
  const blobType = (b) => Reflect.apply(getter(Blob.prototype, 'type'), b, []);
  function isBytes(v) {
    return isArrayBuffer(v) || ArrayBuffer.isView(v);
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
      // A call fails with the verdict on the request it waited on: the
      // shared key request or its own.
      invokeKey().then((key) => request(ipc + '/' + name, {
        method: 'POST',
        body,
        cache: 'no-store',
        headers: { 'Content-Type': type, 'Tolvi-Invoke-Key': key, 'Tolvi-Command': name },
      })).then((r) => r.text().then((t) => [r.ok, JSON.parse(t)])).then(
        ([ok, v]) => (ok ? resolve(v) : reject(v)),
        (e) => reject(e === blocked ? blocked : lost));
    });
  }
  // The engine fails as it hands the window a Blob body (a File, a FormData
  // holding one), so the page's fetch and XMLHttpRequest turn such a body
  // bound for the transport, or a prepared Request's body, into plain bytes
  // first. This only spares pages that cooperate: the engine's own fetch
  // stays within any page's reach (a frame's, a worker's), and the window
  // reads a body only for a call that takes one.
  const toTransport = (url) => {
    try {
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
    for (const [name, value] of Reflect.apply(FormData.prototype.entries, form, [])) {
      parts.push('--' + boundary + '\r\nContent-Disposition: form-data; name="' + field(name) + '"');
      if (isFile(value)) {
        parts.push('; filename="' + field(value.name) + '"\r\nContent-Type: ' +
                   (blobType(value) || 'application/octet-stream') + '\r\n\r\n', value, '\r\n');
      } else {
        parts.push('\r\n\r\n' + lines(value) + '\r\n');
      }
    }
    parts.push('--' + boundary + '--\r\n');
    return new Blob(parts, { type: 'multipart/form-data; boundary=' + boundary });
  }
  // A Blob or FormData body as [bytes, its type], else null.
  async function plainBody(body) {
    if (isFormData(body)) body = formBody(body);
    return isBlob(body) ? [await blobBytes(body), blobType(body)] : null;
  }
  // The Request the engine's fetch is given, built as it would build it,
  // with a Blob or FormData body in bytes.
  async function transportRequest(target, init) {
    const given = init !== undefined && init !== null ? init.body : undefined;
    const plain = await plainBody(given);
    if (plain) {
      const request = new Request(target, Object.assign(Object.create(init), { body: plain[0] }));
      if (plain[1] && !request.headers.has('Content-Type'))
        request.headers.set('Content-Type', plain[1]);
      return request;
    }
    const request = new Request(target, init);
    if (given !== undefined || !isRequest(target) || request.method === 'GET' ||
        request.method === 'HEAD') return request;
    return new Request(request, { body: await request.arrayBuffer() });
  }
  const pageFetch = window.fetch;
  // The URL is made once and that string is fetched; `this` is the caller's,
  // so the engine's fetch judges it as it would.
  window.fetch = {
    fetch(input) {
      const init = arguments[1];
      let target;
      try {
        target = isRequest(input) ? input : String(input);
      } catch (e) {
        return Promise.reject(e);
      }
      const url = typeof target === 'string' ? target : requestUrl(target);
      if (!toTransport(url))
        return Reflect.apply(pageFetch, this, arguments.length > 1 ? [target, init] : [target]);
      return transportRequest(target, init).then((r) => Reflect.apply(pageFetch, this, [r]));
    },
  }.fetch;
  // XMLHttpRequest likewise: the URL of each open is kept, made once, and a
  // Blob or FormData send to the transport goes as bytes once they are read.
  const xhr = XMLHttpRequest.prototype;
  const xhrOpen = xhr.open, xhrSend = xhr.send, xhrHeader = xhr.setRequestHeader;
  const opened = new WeakMap();
  xhr.open = {
    open(method, url) {
      const args = Array.from(arguments);
      if (arguments.length > 1) args[1] = String(url);
      const result = Reflect.apply(xhrOpen, this, args);
      const async = arguments.length < 3 || Boolean(arguments[2]);
      opened.set(this, { transport: toTransport(args[1]), async, typed: false });
      return result;
    },
  }.open;
  xhr.setRequestHeader = {
    setRequestHeader(name, value) {
      const result = Reflect.apply(xhrHeader, this, arguments);
      const state = opened.get(this);
      if (state && String(name).toLowerCase() === 'content-type') state.typed = true;
      return result;
    },
  }.setRequestHeader;
  xhr.send = {
    send() {
      const state = opened.get(this);
      const body = arguments[0];
      if (!state || !state.transport || !(isBlob(body) || isFormData(body)))
        return Reflect.apply(xhrSend, this, arguments);
      if (!state.async)
        throw new DOMException('a Blob or FormData body to tolvi-ipc: needs an asynchronous ' +
                               'request', 'NotSupportedError');
      plainBody(body).then(([bytes, type]) => {
        if (opened.get(this) !== state) return; // opened again meanwhile
        if (type && !state.typed) Reflect.apply(xhrHeader, this, ['Content-Type', type]);
        Reflect.apply(xhrSend, this, [bytes]);
      }).catch(() => {});
    },
  }.send;
  Object.defineProperty(window, '__TOLVI__', {
    value: { core: freeze({ invoke }) },
    writable: false, enumerable: false, configurable: false,
  });
})();
)js";

// Adds __TOLVI__.dialog once, and only where the core API exists. A string given as options
// becomes the title. message, ask and confirm all send plugin:dialog|message and differ only in
// `buttons`: 'ok', 'yesNo' and 'okCancel'. message discards the answer and resolves with
// undefined. The property is enumerable but neither writable nor configurable, so a page cannot
// swap the dialog object out.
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

// Replaces alert and confirm with calls to the native message dialog. alert starts the call and
// returns at once without waiting for its answer. confirm returns the call's promise. In a frame
// where the core script stopped early, __TOLVI__ is absent and both stay the page's own.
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
