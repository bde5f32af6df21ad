'use strict';
// A layer result's `__exposure` made here rather than as a wrapped native instance: an object
// of `LayerParamExposureData`'s prototype whose private field holds the handle of its call's
// native record (the outcome, the user as it was at the call, the call's flag). Only this file
// can set or read that field, so a record cannot be forged, and a record is released once its
// handle is collected, so a live handle's number names its own record. Calls that would make
// the same record as a user's last one share its handle: the native getter is told that
// record's number, and gives it back when every member matches.

function layerExposures(native, fast) {
  const proto = native.LayerParamExposureData.prototype;
  const registry = new FinalizationRegistry(fast.releaseLayerExposure);
  const lastRecord = fast.layerRecordSlot;
  // The handle of a user's last layer call's record, in a private field of the user itself
  // (a WeakMap entry per new user costs several times more).
  class LastLayer extends function Identity(o) { return o; } {
    #handle;
    constructor(user, handle) {
      super(user);
      this.#handle = handle;
    }

    static get(user) {
      return #handle in user ? user.#handle : undefined;
    }

    static set(user, handle) {
      if (#handle in user) {
        user.#handle = handle;
      } else {
        new LastLayer(user, handle);
      }
    }
  }
  class LayerExposure extends function Make() { return Object.create(proto); } {
    #handle;
    constructor(handle) {
      super();
      this.#handle = handle;
    }

    static recordOf(o) {
      return typeof o === 'object' && o !== null && #handle in o ? o.#handle.number : -1;
    }
  }
  return {
    // Before a layer call for `user`: its last handle, whose number the native getter is told.
    prepare(user) {
      const handle = LastLayer.get(user);
      lastRecord[0] = handle === undefined ? -1 : handle.number;
      return handle;
    },
    // `layer` as the native getter gave it, with its record's number as `__exposure`, or the
    // function that makes it from that number, which the getter left in the record slot.
    adopt(user, handle, result) {
      const layer = typeof result === 'function' ? result(lastRecord[0]) : result;
      const number = layer.__exposure;
      if (handle === undefined || handle.number !== number) {
        handle = { number };
        registry.register(handle, number);
        LastLayer.set(user, handle);
      }
      layer.__exposure = new LayerExposure(handle);
      return layer;
    },
    recordOf: LayerExposure.recordOf,
  };
}

module.exports = { layerExposures };
