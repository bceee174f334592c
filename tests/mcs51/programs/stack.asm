; The stack in the upper 128 bytes up to the top of RAM, PUSH and POP of SFRs, PUSH SP, POP SP,
; POP into a register bank's RAM. (s51 halts on a stack that wraps past 0xFF, so no program
; here wraps it.)
	.area CSEG (ABS,CODE)
	.org 0
	mov dptr,#0x0000
	mov sp,#0x80
	mov a,#0x11
	mov b,#0x22
	push acc
	push b
	push psw
	push dpl
	push 0x7F
	push sp			; pushes the incremented SP
	pop 0x40
	pop 0x41
	pop b
	pop acc
	acall keep
	mov sp,#0xFB		; the innermost return address fills 0xFE-0xFF
	acall sub
	acall keep
	mov sp,#0xFD
	push acc
	push b
	pop 0x42
	pop 0x43
	acall keep
	mov sp,#0x90
	mov 0x91,#0x5C
	pop sp			; SP takes the popped value
	acall keep
	mov sp,#0x50
	push 0x08
	mov psw,#0x08
	pop 0x08		; R0 of bank 1
	mov psw,#0x00
	mov sp,#0x60
	push sp
	push sp
	pop 0x44
	pop 0x45
	mov a,sp
	acall keep
	mov sp,#0x07
done:	sjmp done

sub:	mov a,sp
	acall keep
	ret

keep:	movx @dptr,a
	inc dptr
	mov a,sp
	movx @dptr,a
	inc dptr
	ret
