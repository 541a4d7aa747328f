// The bridge the desktop shell injects at document start into pages of the
// app's own origin: it defines window.__TARNIX__. The build embeds this file
// into the executable as it is; the shell puts the view's secret, the window
// label, whether the window shows through (a boolean), the cloud service's
// base URLs (a JSON list) and a test build's release source (an object or
// null) in place of the five quoted placeholders below before injecting it.
//
// Calls travel through the WebKit message handler "tarnix" with reply.
// Results arrive as JSON text; a rejected command arrives as
// { error: JSON text of {kind, code, message, details} } and rejects the
// call with a BackendError: an Error whose message is the backend's text,
// with its kind, code (or null) and details beside it. Every message carries the view's secret, which stays
// inside this closure. Plain ES5, so that it runs before any page script
// without a build step of its own.
(function () {
  "use strict";
  if (window.location.origin !== "tarnix://localhost" || "__TARNIX__" in window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tarnix;
  if (!channel) return;
  var secret = "@SECRET@";
  var cloudBaseUrls = "@CLOUD_BASE_URLS@";
  var updateSource = "@UPDATE_SOURCE@";
  var postMessage = channel.postMessage.bind(channel);
  var post = function (message) {
    message.secret = secret;
    return postMessage(message);
  };
  var listeners = new Map();
  var nextId = 1;

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }
  // The page's failure for a rejected call (web/src/bridge/errors.ts reads
  // the same fields).
  function BackendError(rejection) {
    var error = new Error(typeof rejection.message === "string" ? rejection.message : "");
    Object.setPrototypeOf(error, BackendError.prototype);
    error.name = "BackendError";
    error.kind = typeof rejection.kind === "string" ? rejection.kind : "other";
    error.code = typeof rejection.code === "string" ? rejection.code : null;
    error.details = rejection.details && typeof rejection.details === "object" ? rejection.details : {};
    return error;
  }
  BackendError.prototype = Object.create(Error.prototype, {
    constructor: { value: BackendError, writable: true, configurable: true },
  });
  function rejectionOf(text) {
    var rejection;
    try {
      rejection = JSON.parse(text);
      // ES5 has no catch without a binding.
      // eslint-disable-next-line @typescript-eslint/no-unused-vars
    } catch (notJson) {
      rejection = { message: text };
    }
    return new BackendError(rejection && typeof rejection === "object" ? rejection : { message: String(text) });
  }
  function send(message) {
    var sent;
    try {
      sent = post(message);
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return Promise.resolve(sent).then(
      function (answer) {
        if (typeof answer === "string") return JSON.parse(answer);
        // A rejection comes as { error: JSON text }.
        if (answer && typeof answer.error === "string") throw rejectionOf(answer.error);
        // A command's byte answer comes as { bytes: Base64 text } and
        // reaches the page as one Uint8Array.
        if (answer && typeof answer.bytes === "string") return fromBase64(answer.bytes);
        return null;
      },
      function (error) { throw errorText(error); });
  }
  // A byte body travels as Base64 text.
  function byteBody(args) {
    var bytes;
    if (args instanceof ArrayBuffer) bytes = new Uint8Array(args);
    else if (ArrayBuffer.isView(args)) bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    else return null;
    var chunks = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      chunks.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(chunks.join(""));
  }
  // A byte body given beside JSON arguments travels as Base64 text too
  // (WebKit hands a posted typed array to the shell as an object with a
  // key per byte), written by the engine's own encoder where it has one.
  function rawBody(body) {
    var bytes;
    if (body instanceof ArrayBuffer) bytes = new Uint8Array(body);
    else if (ArrayBuffer.isView(body)) bytes = new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
    else throw new TypeError("the body is not bytes");
    return typeof bytes.toBase64 === "function" ? bytes.toBase64() : byteBody(bytes);
  }
  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  var bridge = {
    label: "@LABEL@",
    transparent: "@TRANSPARENT@",
    cloudBaseUrls: Array.isArray(cloudBaseUrls) ? Object.freeze(cloudBaseUrls.slice()) : null,
    updateSource: updateSource && typeof updateSource === "object" && Array.isArray(updateSource.trustedHosts)
      ? Object.freeze({
        releaseEndpoint: String(updateSource.releaseEndpoint),
        trustedHosts: Object.freeze(updateSource.trustedHosts.slice()),
      })
      : null,
    invoke: function (name, args, body) {
      try {
        var message = { kind: "invoke", name: String(name) };
        var bytes = body === undefined ? byteBody(args) : null;
        if (bytes !== null) message.bytes = bytes;
        else message.json = JSON.stringify(args === undefined || args === null ? {} : args);
        if (body !== undefined) message.bytes = rawBody(body);
        var sent = send(message);
        // Pixels arrive as Base64 text and reach the page as a Uint8Array.
        if (message.name === "plugin:clipboard-manager|read_image") {
          sent = sent.then(function (image) {
            return { rid: image.rid, width: image.width, height: image.height, rgba: fromBase64(image.rgba) };
          });
        } else if (message.name === "plugin:image|rgba") {
          sent = sent.then(fromBase64);
        }
        return sent;
      } catch (error) {
        return Promise.reject(errorText(error));
      }
    },
    listen: function (event, handler) {
      if (typeof handler !== "function") return Promise.reject("listener is not a function");
      var id = nextId++;
      var byId = listeners.get(event);
      if (!byId) {
        byId = new Map();
        listeners.set(event, byId);
      }
      byId.set(id, handler);
      return Promise.resolve(id);
    },
    unlisten: function (event, id) {
      var byId = listeners.get(event);
      if (!byId) return;
      byId.delete(id);
      if (byId.size === 0) listeners.delete(event);
    },
    emit: function (event, payload) {
      try {
        var json = JSON.stringify(payload === undefined ? null : payload);
        return send({ kind: "emit", name: String(event), json: json }).then(function () {});
      } catch (error) {
        return Promise.reject(errorText(error));
      }
    },
    __dispatch: function (event, payload) {
      var byId = listeners.get(event);
      if (!byId) return;
      Array.from(byId.values()).forEach(function (handler) {
        try {
          handler(payload);
        } catch (error) {
          console.error(error);
        }
      });
    }
  };
  Object.defineProperty(window, "__TARNIX__", {
    value: Object.freeze(bridge), writable: false, enumerable: false, configurable: false
  });
})();
