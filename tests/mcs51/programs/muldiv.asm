; MUL AB and DIV AB over a table of values, including division by zero (whose A and B are
; undefined: only the flags are kept).
	.area CSEG (ABS,CODE)
	.org 0
	mov dptr,#values
	mov r0,#0x30
	mov r7,#16
copy:	clr a
	movc a,@a+dptr
	mov @r0,a
	inc dptr
	inc r0
	djnz r7,copy
	mov dptr,#0x0000
	mov r0,#0x30
loopi:	mov r1,#0x30
loopj:	mov psw,#0xC4		; CY, AC and OV set before, to see what each clears
	mov a,@r0
	mov b,@r1
	mul ab
	acall keep
	mov psw,#0xC4
	mov a,@r0
	mov b,@r1
	div ab
	mov r6,a
	mov a,psw
	movx @dptr,a
	inc dptr
	mov a,@r1
	jz skip
	mov a,r6
	acall keep
skip:	inc r1
	cjne r1,#0x40,loopj
	inc r0
	cjne r0,#0x40,loopi
	mov b,#0
	mov a,#0x55
	div ab
	mov a,#0
	mov b,#0
done:	sjmp done

keep:	movx @dptr,a		; A, B and PSW
	inc dptr
	mov a,b
	movx @dptr,a
	inc dptr
	mov a,psw
	movx @dptr,a
	inc dptr
	ret

values:	.db 0x00,0x01,0x02,0x03,0x07,0x0F,0x10,0x11,0x7F,0x80,0x81,0xAA,0xC0,0xF0,0xFE,0xFF
