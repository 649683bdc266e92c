#ifdef GL_ES
precision mediump float;
#endif
#extension GL_OES_standard_derivatives : enable
uniform float time;
uniform vec2 mouse, resolution;
uniform sampler2D backbuffer;
varying vec2 surfacePosition;
void main( void ) {
	gl_FragColor = texture2D(backbuffer, gl_FragCoord.xy / resolution) * sin(time) + vec4(mouse, 0, 1);
}
