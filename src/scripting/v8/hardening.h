// The prelude that freezes every intrinsic of a fresh V8 context, so that no evaluation can
// leave state behind (prototype changes, new globals) for the next user of a pooled runtime.
#pragma once

namespace quolm::scripting::v8 {

// Freezes everything reachable from the global object, walking own properties (values and
// accessors) and prototypes, plus the intrinsics that are reachable only through instances
// (iterator, generator and async-function prototypes). Assumes nothing has run before it.
inline constexpr const char* kHardeningPrelude = R"JS((function () {
  'use strict';
  const freeze = Object.freeze;
  const getPrototypeOf = Object.getPrototypeOf;
  const ownKeys = Reflect.ownKeys;
  const describe = Object.getOwnPropertyDescriptor;
  // Assigning to a property that a frozen prototype holds as data throws in strict code (the
  // "override mistake"), which breaks ordinary code such as `this.name = "MyError"`. These
  // commonly overridden ones become accessors whose setter defines the property on the target.
  const defineProperty = Object.defineProperty;
  const overridable = [
    [Object.prototype, ['constructor', 'hasOwnProperty', 'isPrototypeOf', 'propertyIsEnumerable',
                        'toLocaleString', 'toString', 'valueOf']],
    [Array.prototype, ['constructor', 'join', 'push', 'toString']],
    [Function.prototype, ['constructor', 'apply', 'bind', 'call', 'toString']],
    [Error.prototype, ['constructor', 'message', 'name', 'toString']],
    [Promise.prototype, ['constructor', 'then']],
    [Symbol.prototype, ['toString']],
  ];
  for (const [proto, names] of overridable) {
    for (const name of names) {
      const d = describe(proto, name);
      if (d === undefined || !('value' in d)) continue;
      const value = d.value;
      defineProperty(proto, name, {
        get() { return value; },
        set(v) {
          if (this === proto) throw new TypeError(`Cannot assign to read only property '${name}'`);
          defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true });
        },
        enumerable: d.enumerable,
        configurable: false,
      });
    }
  }
  // Plugins get the ECMAScript built-ins and console only. WebAssembly memories live outside
  // the heap and its limit.
  delete globalThis.WebAssembly;
  // The legacy RegExp statics (RegExp.$1, RegExp.input, lastMatch...) hold the last match of
  // any evaluation in this context, so one plugin could read another's data through them.
  for (const name of ['input', '$_', 'lastMatch', '$&', 'lastParen', '$+', 'leftContext', '$`',
                      'rightContext', "$'", '$1', '$2', '$3', '$4', '$5', '$6', '$7', '$8', '$9']) {
    if (!delete RegExp[name]) throw new TypeError(`cannot remove RegExp.${name}`);
  }
  // JSON.parse does not stop for the deadline while it builds deeply nested values; a plain
  // scan (which does) refuses nesting deeper than any real data first.
  const parseJSON = JSON.parse;
  const maxJSONDepth = 1000;
  defineProperty(JSON, 'parse', {
    value: {
      parse(text, reviver) {
        const source = String(text);
        let depth = 0;
        for (let i = 0; i < source.length; i++) {
          const c = source.charCodeAt(i);
          if (c === 34) {
            for (i++; i < source.length; i++) {
              const d = source.charCodeAt(i);
              if (d === 92) i++;
              else if (d === 34) break;
            }
          } else if (c === 91 || c === 123) {
            if (++depth > maxJSONDepth) {
              throw new SyntaxError(`JSON nested more than ${maxJSONDepth} levels deep`);
            }
          } else if (c === 93 || c === 125) {
            depth--;
          }
        }
        return reviver === undefined ? parseJSON(source) : parseJSON(source, reviver);
      },
    }.parse,
    writable: true,
    enumerable: false,
    configurable: true,
  });
  const seen = new WeakSet();
  const pending = [
    Object, Object.prototype, Array, Array.prototype, Function, Function.prototype, console,
    globalThis,
    function* () {}, (function* () {})(), async function () {}, async function* () {},
    (async function* () {})(), [][Symbol.iterator](), new Map()[Symbol.iterator](),
    new Set()[Symbol.iterator](), ''[Symbol.iterator](), /a/[Symbol.matchAll](''),
    (function () { 'use strict'; return describe(arguments, 'callee').get; })(),
  ];
  if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
    const segments = new Intl.Segmenter().segment('');
    pending.push(segments, segments[Symbol.iterator]());
  }
  while (pending.length > 0) {
    const value = pending.pop();
    if ((typeof value !== 'object' && typeof value !== 'function') || value === null) continue;
    if (seen.has(value)) continue;
    seen.add(value);
    freeze(value);
    pending.push(getPrototypeOf(value));
    for (const key of ownKeys(value)) {
      const d = describe(value, key);
      if (d === undefined) continue;
      if ('value' in d) {
        pending.push(d.value);
      } else {
        pending.push(d.get, d.set);
      }
    }
  }
})();)JS";

}  // namespace quolm::scripting::v8
