// The codes device.xml and the camera command take for a camera's transport and video
// type, with the words the forms show. '' leaves the choice to the camera model table.
export const TRANSPORTS = [
  ['', 'Automatic (from the camera model)'],
  ['TRANSFER_RTPTCP', 'RTSP, RTP over TCP'],
  ['TRANSFER_RTPUDP', 'RTSP, RTP over UDP'],
  ['TRANSFER_HTTP', 'HTTP (MJPEG, or RTSP tunnelled in HTTP)'],
];
export const VIDEO_TYPES = [
  ['', 'Automatic (from the stream)'],
  ['ST_H264', 'H.264 / H.265'],
  ['ST_MPEG4', 'MPEG-4'],
  ['ST_MJPEG', 'MJPEG'],
  ['ST_MAIN', 'The camera\'s main stream'],
  ['ST_SUB', 'The camera\'s sub stream'],
];
// The video type code of a codec name as cameras give it (ONVIF "H264", "JPEG"…).
export function videoTypeOf(encoding) {
  return { H264: 'ST_H264', H265: 'ST_H264', MPEG4: 'ST_MPEG4', JPEG: 'ST_MJPEG', MJPEG: 'ST_MJPEG' }[encoding] || '';
}
