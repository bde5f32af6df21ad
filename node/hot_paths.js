'use strict';
const { layerExposures } = require('./layer_exposures');
// The per-request calls, answered with the fewest Node-API calls. What costs most natively is
// recognising the arguments: unwrapping a user, reading an options member by name. Here those are
// a private field and a property read. A user built by `TavriloUser` carries the index of its
// native box, which only this file can set and read, so a box is found without an unwrap; a
// receiver the native method once accepted is known to be a client, and is named by a number.
// Whatever is not recognised takes the native method itself, so every error, and the order of
// every read, stays its own.

// Keeps nothing of its own: `new Stamp(o, slot)` adds the private field to `o` itself.
class Stamp extends function Identity(o) { return o; } {
  #slot;
  constructor(o, slot) {
    super(o);
    this.#slot = slot;
  }

  static slotOf(o) {
    return typeof o === 'object' && o !== null && #slot in o ? o.#slot : -1;
  }
}

// `fast` comes from the native module: `userSlot`, where the constructor leaves the index of the
// box it filled, `newUser(...)`, `holdUsers(slotOf)`, `freeUser(slot)`, `userToJSON(slot)`,
// `userAccessors`, `clientNumber()`, `nameNumber(name)`, `checkGateAt(client, slot, name or its
// number, flagOrOptions)`, `checkGateCoded(code, slot)`, and the getters by those numbers.
function install(native, fast) {
  const userSlot = fast.userSlot;
  const proto = native.TavriloNapiInternal.prototype;
  // Receivers the native methods accepted, with the number the native side knows each by.
  const clients = new WeakMap();
  const clientNumber = fast.clientNumber;
  const known = (receiver) => {
    if (!clients.has(receiver)) {
      const number = clientNumber.call(receiver);
      if (number !== undefined) clients.set(receiver, number);
    }
  };

  // Names as the native side numbers them; once its table is full, a new name goes as text.
  const names = new Map();
  const nameNumber = fast.nameNumber;
  let full = false;
  const numbered = (name) => {
    let number = names.get(name);
    if (number === undefined) {
      if (full || (number = nameNumber(name)) === undefined) {
        full = true;
        return name;
      }
      names.set(name, number);
    }
    return number;
  };

  const nativeCheckGate = proto.checkGate;
  const checkGateAt = fast.checkGateAt;
  // A client number below 2^19, a name's number and a boolean flag go as one code:
  // client << 13 | name << 1 | flag (a name's number is below 4,096).
  const checkGateCoded = fast.checkGateCoded;
  const gate = (client, slot, name, flag) => {
    const number = numbered(name);
    return typeof number === 'number' && client < 524288
      ? checkGateCoded(client * 8192 + number * 2 + (flag ? 1 : 0), slot)
      : checkGateAt(client, slot, number, flag);
  };
  // Options other than a boolean member go to the native reader as they are; it reads the member
  // once more, as the native method does after its first read.
  function checkGate(user, name, options) {
    const client = clients.get(this);
    if (client !== undefined && typeof name === 'string') {
      const slot = Stamp.slotOf(user);
      if (slot >= 0) {
        if (options === undefined || options === null) return gate(client, slot, name, false);
        if (typeof options === 'object') {
          const flag = options.disableExposureLogging;
          return typeof flag === 'boolean' ? gate(client, slot, name, flag) : checkGateAt(client, slot, numbered(name), options);
        }
      }
    }
    const value = Reflect.apply(nativeCheckGate, this, arguments);
    known(this);
    return value;
  }
  replace(proto, 'checkGate', checkGate);

  const layers = fast.releaseLayerExposure !== undefined ? layerExposures(native, fast) : undefined;
  // The getters read nothing here: on a known client, with a user built here and a name that is
  // text, the native getter is handed the user's box number and the name's, and does the rest
  // in its own order. A result the native side has compiled comes back as the function that
  // makes it (a result itself is never a function).
  for (const [key, byNumber] of Object.entries(fast.byUserNumber || {})) {
    const nativeGetter = proto[key];
    const layer = key === '__INTERNAL_getLayer' ? layers : undefined;
    const getter = {
      [key](user, name, options) {
        const client = clients.get(this);
        if (client !== undefined && typeof name === 'string') {
          const slot = Stamp.slotOf(user);
          if (slot >= 0) {
            const handle = layer === undefined ? undefined : layer.prepare(user);
            const result = options === undefined ? byNumber(client, slot, numbered(name))
              : byNumber(client, slot, numbered(name), options);
            if (layer !== undefined) return layer.adopt(user, handle, result);
            return typeof result === 'function' ? result() : result;
          }
        }
        const value = Reflect.apply(nativeGetter, this, arguments);
        known(this);
        return value;
      },
    }[key];
    replace(proto, key, getter);
  }

  // A parameter read of an `__exposure` made above names its record by number; any other value
  // goes to the native method, which refuses what is not one of its own.
  if (layers !== undefined) {
    const nativeRead = proto.__INTERNAL_logLayerParamExposure;
    const readAt = fast.logLayerParamExposureAt;
    const recordOf = layers.recordOf;
    const notExposureData = 'Failed to recover `LayerParamExposureData` type from napi value';
    function __INTERNAL_logLayerParamExposure(exposure, parameter) {
      const record = recordOf(exposure);
      if (record >= 0) {
        let client = clients.get(this);
        if (client === undefined) {
          // The native method judges the receiver first; past it, it refuses only the stand-in.
          try {
            Reflect.apply(nativeRead, this, [null, parameter]);
          } catch (e) {
            if (e.message !== notExposureData) throw e;
          }
          known(this);
          client = clients.get(this);
        }
        return Reflect.apply(readAt, this, [client, record, parameter]);
      }
      return Reflect.apply(nativeRead, this, arguments);
    }
    replace(proto, '__INTERNAL_logLayerParamExposure', __INTERNAL_logLayerParamExposure);
  }

  // Users built by newUser are not wrapped: each is known by the box number stamped on it, whose
  // box goes when the user is collected (or with the environment).
  const freeUser = fast.freeUser;
  const collected = new FinalizationRegistry((slot) => freeUser(slot));
  fast.holdUsers(Stamp.slotOf);
  const hold = (user, slot) => {
    new Stamp(user, slot);
    collected.register(user, slot);
    return user;
  };
  // A held user may be an object the native class did not make, whose native toJSON refuses it.
  const userProto = native.TavriloUser.prototype;
  const nativeToJSON = userProto.toJSON;
  const userToJSON = fast.userToJSON;
  replace(userProto, 'toJSON', {
    toJSON() {
      const slot = Stamp.slotOf(this);
      return slot >= 0 ? userToJSON(slot) : Reflect.apply(nativeToJSON, this, arguments);
    },
  }.toJSON);
  // The accessors likewise: a held user by number, anything else as the native accessor treats it.
  for (const [key, [getByNumber, setByNumber]] of Object.entries(fast.userAccessors)) {
    const member = Object.getOwnPropertyDescriptor(userProto, key);
    const nativeGet = member.get, nativeSet = member.set;
    const get = like(nativeGet, function () {
      const slot = Stamp.slotOf(this);
      return slot >= 0 ? getByNumber(slot) : Reflect.apply(nativeGet, this, arguments);
    });
    const set = like(nativeSet, function (value) {
      const slot = Stamp.slotOf(this);
      return slot >= 0 ? setByNumber(slot, value) : Reflect.apply(nativeSet, this, arguments);
    });
    Object.defineProperty(userProto, key, { ...member, get, set });
  }
  return {
    // Marks a user just built (and wrapped) by the native constructor, whose finalizer frees it.
    stamp: (user) => new Stamp(user, userSlot[0]),
    // `newUser(mask, members..., map keys...)` converts the members as the native constructor
    // does and gives the number of the box it filled; hold() stamps it on the object `new` made.
    newUser: fast.newUser,
    hold,
  };
}

// `fn` with the name and length of `native`.
function like(native, fn) {
  Object.defineProperty(fn, 'name', { value: native.name });
  return Object.defineProperty(fn, 'length', { value: native.length });
}

// Puts `fn` in the place of the native member `key`, with the member's attributes and length.
function replace(proto, key, fn) {
  const member = Object.getOwnPropertyDescriptor(proto, key);
  Object.defineProperty(fn, 'length', { value: member.value.length });
  Object.defineProperty(proto, key, { ...member, value: fn });
}

module.exports = { install };
