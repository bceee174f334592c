; The interrupt hold-off: after RETI, and after a write to IE, one more instruction runs before a
; pending interrupt is taken. The timer 0 handler sets its own flag again, so that a request is
; always pending, and logs how far the main loop got (R7) from 0x40 on: 1, 2, 2, 3, 3, ...
; Without the hold-off the main loop would never advance.
	.area CSEG (ABS,CODE)
	.org 0
	ljmp main
	.org 0x0B
	ljmp timer0
	.org 0x30
main:	mov sp,#0x60
	mov 0x08,#0x40		; the handler's log pointer, R0 of bank 1
	mov r7,#0
	setb 0x8D		; TF0, requested before interrupts are enabled
	mov 0xA8,#0x82		; IE = EA | ET0
	inc r7			; runs before the first interrupt
loop:	inc r7
	jnb 0x00,loop		; bit 0: the handler has logged enough
	mov 0xA8,#0
	sjmp .

timer0:	push psw
	mov psw,#0x08
	mov @r0,0x07		; R7 of bank 0
	inc r0
	cjne r0,#0x4C,1$
	setb 0x00
	sjmp 2$
1$:	setb 0x8D		; pending again at once
2$:	pop psw
	reti
