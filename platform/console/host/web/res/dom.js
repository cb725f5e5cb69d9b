// Building the page's elements: elements from a tag and attributes, captions with their
// accelerators, pictures fetched with the token, the focus given to a field.
import { request } from './net.js';

export function $(id) { return document.getElementById(id); }

export function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k === 'style') e.style.cssText = v;  // through the CSSOM: the page allows no inline styles
    else if (k === 'src' && tag === 'img') showPicture(e, v);
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

export function picture(name) { return '/api/picture/' + name + '.png'; }

// Pictures come by script, with the token: an image shows the object URL of what its
// picture's path gave (each path fetched once; again after a failure).
const pictures = new Map();  // path -> the promise of an object URL
export function showPicture(img, path) {
  img.dataset.picture = path;
  if (!pictures.has(path)) {
    pictures.set(path, request(path)
      .then((response) => { if (!response.ok) throw new Error(response.statusText); return response.blob(); })
      .then((blob) => URL.createObjectURL(blob))
      .catch((e) => { pictures.delete(path); throw e; }));
  }
  pictures.get(path).then((url) => { if (img.dataset.picture === path) img.src = url; }, () => {});
}

// A control given the focus; an edit's text is then selected, as in an edit tabbed into.
export function focusEdit(e) {
  if (!e) return;
  e.focus();
  if (e.tagName === 'INPUT' && e.select) e.select();
}

// A caption with its accelerator: "&Apply" shows "Apply" with the A underlined.
export function accelerated(caption) {
  const span = document.createElement('span');
  let key = '';
  for (let i = 0; i < caption.length; i++) {
    const c = caption[i];
    if (c === '&' && i + 1 < caption.length) {
      const next = caption[++i];
      if (next === '&') { span.append('&'); continue; }
      if (!key) key = next.toLowerCase();
      span.append(el('u', { text: next }));
      continue;
    }
    span.append(c);
  }
  span.dataset.key = key;
  return span;
}
export function plain(caption) { return caption.replace(/&(.)/g, '$1'); }
