; Two interrupt priority levels. Each handler logs a marker and the main loop's progress (R7)
; from 0x40 on; timer 1's handler also logs R6, the instructions its low-priority caller ran.
; The expected log, by the 8051's rules, is in mcs51_diff_test.cpp.
	.area CSEG (ABS,CODE)
	.org 0
	ljmp main
	.org 0x0B
	ljmp timer0
	.org 0x1B
	ljmp timer1
	.org 0x60
main:	mov sp,#0x70
	mov 0x30,#0x40		; log pointer
	mov r7,#0
	; A. Both low and both requested: timer 0 comes first in polling order, timer 1 after its
	; RETI and one more instruction.
	orl 0x88,#0xA0		; TF0 | TF1
	mov 0xA8,#0x8A		; EA | ET1 | ET0
	inc r7
	inc r7
	inc r7
	clr 0xAF
	; B. Timer 1 high: taken first. SETB EA is a write to IE: one instruction runs first.
	mov 0xB8,#0x08		; PT1
	orl 0x88,#0xA0
	setb 0xAF
	inc r7
	inc r7
	inc r7
	clr 0xAF
	; C. Timer 0 (low) raises timer 1 (high) in its handler, which takes over at once; timer 1
	; raises timer 0 again, which waits until both handlers have returned.
	mov 0x31,#1
	setb 0x8D
	setb 0xAF
	inc r7
	inc r7
	inc r7
	inc r7
	clr 0xAF
	; D. Both low, timer 1 waiting for timer 0's handler to end: a write to IP that makes timer
	; 1 high lets one more instruction run, then timer 1 interrupts the handler.
	mov 0xB8,#0x00
	mov 0x31,#2
	setb 0x8D
	setb 0xAF
	inc r7
	inc r7
	inc r7
	clr 0xAF
	sjmp .

; Logs A through the pointer at 0x30.
log:	push psw
	mov psw,#0x18		; bank 3: no one else's registers
	mov r0,0x30
	mov @r0,a
	inc 0x30
	pop psw
	ret

timer0:	push acc
	mov a,#0xA0
	acall log
	mov a,r7
	acall log
	mov a,0x31
	cjne a,#1,1$
	mov 0x31,#0
	mov 0x32,#1		; for timer 1: raise timer 0 again
	setb 0x8F		; TF1, high
	mov a,#0xA1
	acall log
	sjmp 9$
1$:	cjne a,#2,9$
	mov 0x31,#0
	setb 0x8F		; TF1, low like this handler
	mov a,#0xA2
	acall log
	mov 0xB8,#0x08		; PT1
	inc r6
	inc r6
	inc r6
9$:	mov a,#0xAF
	acall log
	pop acc
	reti

timer1:	push acc
	mov a,#0xB0
	acall log
	mov a,r7
	acall log
	mov a,r6
	acall log
	mov a,0x32
	jz 1$
	mov 0x32,#0
	setb 0x8D		; TF0, low
1$:	mov a,#0xBF
	acall log
	pop acc
	reti
