// The test servers' certificates are generated on the spot: the clients do not check them.
// Some libraries (the "eventsource" package of sockjs-client) insist on checking unless told
// per request, so every HTTPS request is told.
'use strict';

process.env.NODE_TLS_REJECT_UNAUTHORIZED = '0';
process.removeAllListeners('warning');
process.on('warning', () => {});

const https = require('https');
const request = https.request;
https.request = function (options, ...rest) {
  if (options && typeof options === 'object' && !(options instanceof URL)) options.rejectUnauthorized = false;
  return request.call(this, options, ...rest);
};
