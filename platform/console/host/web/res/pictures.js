// The page's pictures: they come by script, with the token (an image's src could send none),
// and an image shows the object URL of what its picture's path gave.
import {request} from './net.js';
import {el} from './dom.js';

export function picture(name) {
  return '/api/picture/' + name + '.png';
}

// Each path is fetched once; again after a failure.
const pictures = new Map();  // path -> the promise of an object URL
export function showPicture(img, path) {
  img.dataset.picture = path;
  if (!pictures.has(path)) {
    pictures.set(
        path,
        request(path)
            .then((response) => {
              if (!response.ok) throw new Error(response.statusText);
              return response.blob();
            })
            .then((blob) => URL.createObjectURL(blob))
            .catch((e) => {
              pictures.delete(path);
              throw e;
            }));
  }
  pictures.get(path).then((url) => {
    if (img.dataset.picture === path) img.src = url;
  }, () => {});
}

// An image element showing the picture of path.
export function image(path, attrs) {
  const img = el('img', attrs);
  showPicture(img, path);
  return img;
}
